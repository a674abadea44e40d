#pragma once

// The main window: the navigation rail, the top bar and the selected view,
// and every dialog of the workspace flows (the start-up failure with its
// retry, the error dialog with its log, the healed-data notice). The open
// workspace itself, its opening, closing and maintenance, belong to the
// WorkspaceController the window owns; the window shows what it reports and
// hands it to the views. The flows that receive from the phone are the
// window's PhoneFlows (screens/link), which report through reportError.

#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "data/workspace/local_workspace.h"
#include "screens/link/receive_flow.h"
#include "screens/settings/settings_services.h"
#include "screens/support/desktop_services.h"
#include "screens/shell/workspace_controller.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace talvoren {

class ElidedLabel;
class NavigationRail;
class ScrimDialog;
struct ClientsServices;
class SessionSearch;
class ThemedLabel;

class DesktopShell : public QWidget {
  Q_OBJECT

 public:
  // What the window calls outside itself; tests replace these.
  struct Services {
    WorkspaceController::Services workspace;
    // The native open and save dialogs and the file manager: "Open file"
    // asks it for a backup zip, the data-folder button and the settings
    // view's folder button show their folder through it.
    DesktopServices desktop;
    // The settings view's calls on the workspace folder.
    SettingsServices settings;
    // The save dialog of a recording export, proposing a base name; none
    // when cancelled.
    std::function<std::optional<QString>(QWidget*, const QString&)> pickWavSaveLocation;
    // The save dialog of the chart's exports (genogram, report) and the
    // session's: proposes a name and offers one file type (label, extension
    // without the dot); none when cancelled. Empty: `desktop`'s.
    std::function<std::optional<QString>(QWidget*, const QString& suggestedName, const QString& filterLabel,
                                         const QString& extension)>
        pickSaveLocation;
    // The genogram editor's autosave pause.
    int genogramSaveDelayMs = 700;
    // The phone link, the receive server, the picker and the merger of the
    // receiving flows.
    ReceiveFlowServices phone;
    static Services standard();
  };

  enum Destination { Dashboard = 0, CaseNotes = 1, Records = 2, Settings = 3 };
  static constexpr int kChartSessionsSection = 9;

  explicit DesktopShell(Services services = Services::standard(), QWidget* parent = nullptr);
  ~DesktopShell() override;

  // The open workspace and its operations: the views, the settings view's
  // restore and the phone flows open, close and reopen through it.
  WorkspaceController* controller() const { return controller_; }
  // The open workspace's session search, once Records has been built for it.
  const std::shared_ptr<SessionSearch>& recordsSearch() const { return recordsSearch_; }

  int index() const { return index_; }
  int reloadTick() const { return reloadTick_; }
  const std::optional<QString>& openSessionId() const { return openSessionId_; }
  const std::optional<QString>& fromClientId() const { return fromClientId_; }
  const std::optional<QString>& pendingClientId() const { return pendingClientId_; }
  const std::optional<int>& pendingSection() const { return pendingSection_; }
  // The key of the Case notes and Records views: a new workspace object, a
  // new reload tick and (for Records) another session each give a new key.
  QString viewKey(int destination) const;

  // "Open file": asks for a backup zip and opens it for viewing.
  void importFile();
  // "Receive from phone": the whole backup over USB or the local network,
  // merged into the local workspace.
  void receiveFromPhone();
  // "Import from phone": one session picked from the phone's list over USB.
  void importFromPhone();
  PhoneFlows* phoneFlows() const { return phoneFlows_; }
  void openSession(const QString& sessionId, const std::optional<QString>& fromClientId);
  void backToClient();
  void selectDestination(int index);
  // Raised by a finished merge: rebuilds the keyed views on Records.
  void noteMerged();
  // Rebuilds the keyed views where the window is (a merge that failed
  // part-way kept what it had committed).
  void reloadViews();

  // Hands every change a view keeps for a later save (the genogram's
  // autosave) to its save now, bound to the view's own workspace. The
  // controller runs it before it closes or replaces the open workspace.
  void flushViews();

  // Reports a failed flow: writes the error log and shows the error dialog.
  void reportError(const QString& error, const QString& context);
  // The same with a dialog of its own: `title`, then `text` (in the user's
  // language) and the log's path; `error` and `context` go to the log only.
  void reportFailure(const QString& title, const QString& text, const QString& error, const QString& context);
  // Under `title`, by default S::importFailed().
  void showError(const QString& text, const QString& title = {});

  QWidget* contentWidget() const { return content_; }
  NavigationRail* rail() const { return rail_; }

 signals:
  // The window shows another workspace (or none), already rebuilt for it.
  void workspaceChanged();
  void contentRebuilt();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void reportWithLog(const QString& error, const QString& context,
                     std::function<QString(const QString& log)> dialogText, const QString& title = {});
  QWidget* buildRail();
  QWidget* buildTopBar();
  QWidget* buildContentArea();
  void connectController();
  void onWorkspaceChanged(WorkspaceController::Change change);
  void showOpenFailure(std::exception_ptr error);
  void showHealedNotice(const ImportedBackup& backup);
  void rebuild();
  void rebuildTopBar();
  void rebuildContent();
  QWidget* buildContent();
  QWidget* buildEmptyPage();
  QWidget* buildRecords();
  QWidget* buildClients();
  QWidget* buildSettings();
  QWidget* buildDashboard();
  // The shown Dashboard takes the open workspace and the busy state in place.
  void updateDashboard();
  // Settings' Back up now: `work` on a worker while the busy state its
  // caller claimed is held, then the outcome in the snack bar.
  void backUpAndReport(std::function<QString()> work);
  // The settings view's restores: closes the open database, runs `action`,
  // reopens the local workspace, calls `ended`, then shows the outcome in
  // the window's snack bar once the reopen's dialogs have closed. The
  // window, not the view, carries it: the reopen replaces the view.
  void reopenAndReport(std::function<void()> action, std::function<QString(std::exception_ptr)> outcomeText,
                       std::function<void()> ended);
  // Shows `text` in the snack bar when no dialog is open over the window
  // and, with `awaitOpen`, no fallback open of the workspace is running.
  void showSnackAfterDialogs(const QString& text, bool awaitOpen);
  // The clients view's calls on the open workspace: one set per workspace
  // object and merge, shared by every Case notes view made for it.
  std::shared_ptr<ClientsServices> clientsServices();
  // The Records view's way back: to the client chart while a client opened the session.
  std::function<void()> recordsBack();
  // Stops the shown Records view's recording and lets its player go of the file.
  void disposeRecordsPlayers();
  // A window that has been asked to close is on its way out: nothing is
  // adopted or shown any more, also while its database is still closing.
  bool shown() const { return isVisible() && !closing_ && !closeRequested_; }
  // The controller adopts and reports only while the window is shown.
  void syncActive();

  DesktopServices desktop_;
  std::shared_ptr<SettingsServices> settingsServices_;
  std::function<std::optional<QString>(QWidget*, const QString&)> pickWavSaveLocation_;
  std::function<std::optional<QString>(QWidget*, const QString&, const QString&, const QString&)> pickSaveLocation_;
  int genogramSaveDelayMs_ = 700;
  std::shared_ptr<ClientsServices> clientsServices_;
  QString clientsServicesKey_;
  // The open workspace's session search, kept across visits to Records.
  std::shared_ptr<SessionSearch> recordsSearch_;
  WorkspaceController* controller_ = nullptr;
  PhoneFlows* phoneFlows_ = nullptr;

  int index_ = Dashboard;
  int reloadTick_ = 0;
  std::optional<QString> openSessionId_;
  std::optional<QString> fromClientId_;
  std::optional<QString> pendingClientId_;
  std::optional<int> pendingSection_;

  quint64 workspaceSerial_ = 0;  // raised by every change of the open workspace
  bool firstFrameHandled_ = false;
  bool closeRequested_ = false;
  bool closing_ = false;
  // A backup from Settings runs.
  bool backingUp_ = false;

  NavigationRail* rail_ = nullptr;
  QWidget* topBar_ = nullptr;
  QLabel* workspaceIcon_ = nullptr;
  ElidedLabel* workspaceLabel_ = nullptr;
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
