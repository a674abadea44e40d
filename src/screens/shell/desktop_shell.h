#pragma once

// The main window: owns the one open workspace and the data access object
// built on it, hands both to the four views, opens the local workspace after
// its first frame, opens a phone backup file for viewing, returns to the local
// workspace, closes and reopens it around a restore, keeps the database
// checkpointed and backed up on a 120-second tick, and closes it on exit.
//
// Every open, import and close runs on a worker thread; only one of them runs
// at a time (the busy state), and the window stays responsive meanwhile.

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "data/workspace/library_dao.h"
#include "data/workspace/local_workspace.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace talvoren {

class NavigationRail;
class ScrimDialog;
class ThemedLabel;

class DesktopShell : public QWidget {
  Q_OBJECT

 public:
  // What the window calls outside itself; tests replace these.
  struct Services {
    std::function<ImportedBackup()> openLocal;
    std::function<ImportedBackup(const QString&)> importBackup;
    // The native open dialog for a backup zip; an empty text when cancelled.
    std::function<QString(QWidget*)> pickBackupFile;
    std::function<void(std::shared_ptr<AppDatabase>, QString)> autoBackup;
    // Shows a folder in the system's file manager.
    std::function<void(const QString&)> showFolder;
    int maintenanceIntervalMs = 120000;
    static Services standard();
  };

  enum Destination { Dashboard = 0, CaseNotes = 1, Records = 2, Settings = 3 };
  static constexpr int kChartSessionsSection = 9;

  explicit DesktopShell(Services services = Services::standard(), QWidget* parent = nullptr);
  ~DesktopShell() override;

  // The open workspace and its data access object (none while none is open).
  const std::optional<ImportedBackup>& backup() const { return backup_; }
  std::shared_ptr<LibraryDao> dao() const { return dao_; }
  bool busy() const { return busy_; }
  int index() const { return index_; }
  int reloadTick() const { return reloadTick_; }
  const std::optional<QString>& openSessionId() const { return openSessionId_; }
  const std::optional<QString>& fromClientId() const { return fromClientId_; }
  const std::optional<QString>& pendingClientId() const { return pendingClientId_; }
  const std::optional<int>& pendingSection() const { return pendingSection_; }
  // The key of the Case notes and Records views: a new workspace object, a
  // new reload tick and (for Records) another session each give a new key.
  QString viewKey(int destination) const;

  // The operations the top bar, the empty page and the views call.
  void startLocal();
  void importFile();
  void closeImported();
  // Closes the open database, runs `action` on a worker, reopens the local
  // workspace, then calls `finished` with the action's failure (or none).
  void reopenWorkspaceAfter(std::function<void()> action, std::function<void(std::exception_ptr)> finished);
  void openSession(const QString& sessionId, const std::optional<QString>& fromClientId);
  void backToClient();
  void selectDestination(int index);
  // Raised by a finished merge: rebuilds the keyed views.
  void noteMerged();

  // Work that must run before the database closes on exit (an editor's
  // unsaved change); the views register and unregister themselves.
  int addBeforeExitHook(std::function<void()> hook);
  void removeBeforeExitHook(int id);
  // The operating system's exit request: flush, checkpoint, close.
  void onExitRequested();

  // Reports a failed flow: writes the error log and shows the error dialog.
  void reportError(const QString& error, const QString& context);
  void showError(const QString& text);

  QWidget* contentWidget() const { return content_; }
  NavigationRail* rail() const { return rail_; }

 signals:
  void workspaceChanged();
  void busyChanged(bool busy);
  void contentRebuilt();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void autoOpenLocal();
  void applyImported(ImportedBackup next, std::function<void(std::exception_ptr)> finished);
  void showOpenFailure(std::exception_ptr error);
  void showHealedNotice(const ImportedBackup& backup);
  void maintenanceTick();
  void runBeforeExitHooks();
  void setBusy(bool busy);
  void clearWorkspace();
  void closeDatabaseLater(std::shared_ptr<AppDatabase> db, std::function<void()> then = {});
  void rebuild();
  void rebuildTopBar();
  void rebuildContent();
  QWidget* buildContent();
  QWidget* buildEmptyPage();
  // A window that has been asked to close is on its way out: nothing is
  // adopted or shown any more, also while its database is still closing.
  bool shown() const { return isVisible() && !closing_ && !exitRunning_; }

  Services services_;

  int index_ = Dashboard;
  std::optional<ImportedBackup> backup_;
  std::shared_ptr<LibraryDao> dao_;
  bool busy_ = false;
  int reloadTick_ = 0;
  std::optional<QString> openSessionId_;
  std::optional<QString> fromClientId_;
  std::optional<QString> pendingClientId_;
  std::optional<int> pendingSection_;
  QTimer maintenanceTimer_;

  quint64 workspaceSerial_ = 0;  // raised by every adoption
  bool firstFrameHandled_ = false;
  bool closing_ = false;
  bool exited_ = false;
  bool exitRunning_ = false;
  bool hooksRan_ = false;
  int nextHookId_ = 1;
  std::vector<std::pair<int, std::function<void()>>> beforeExit_;

  NavigationRail* rail_ = nullptr;
  QWidget* topBar_ = nullptr;
  QLabel* workspaceIcon_ = nullptr;
  QLabel* workspaceLabel_ = nullptr;
  QToolButton* darkToggle_ = nullptr;
  QPushButton* startLocalButton_ = nullptr;
  QPushButton* openFileButton_ = nullptr;
  QPushButton* importFromPhoneButton_ = nullptr;
  QPushButton* receiveButton_ = nullptr;
  QStackedLayout* contentStack_ = nullptr;
  QPointer<QWidget> content_;
  QString contentKey_;
};

// The workspace label of the top bar.
QString workspaceLabel(const std::optional<ImportedBackup>& backup);

}  // namespace talvoren
