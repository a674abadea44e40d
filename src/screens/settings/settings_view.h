#pragma once

// The settings view: five categories in a list on the left (Data, Display,
// Account, Consent form, About) and the chosen one's rows on the right.
//
// Back up now, the restore from a file and the roll-back act on the local
// workspace folder, also while an opened backup file is shown. Each hands
// its work to the window, which reports the outcome in its own snack bar, so
// the outcome outlives this view: a backup runs on a worker holding the
// window's busy state; a restore closes the open database, runs, and
// reopens the local workspace (showing the Dashboard). While one of these
// runs from this view, and while a backup runs (also for a view made anew
// meanwhile), a layer with a spinner covers the view and takes its input;
// while the window is busy with anything, the buttons that start them are
// disabled, in this view and in one made anew meanwhile.
//
// The view follows the open workspace and the busy state of the window's
// WorkspaceController in place, and the display preferences.
//
// The update check runs beside everything else and never blocks: while it
// runs a small spinner stands in place of its button, and its answer comes
// in a dialog only while the view is still shown.

#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>

#include "screens/settings/settings_services.h"
#include "screens/support/desktop_services.h"

class QListWidget;
class QPushButton;
class QStackedWidget;

namespace talvoren {

class AuthController;
class SegmentedButtons;
class Spinner;
class ToggleSwitch;
struct UpdateInfo;
class WorkspaceController;

class SettingsView : public QWidget {
  Q_OBJECT

 public:
  enum Category { Data = 0, Display = 1, Account = 2, Consent = 3, About = 4 };
  static constexpr int kListWidth = 168;
  static constexpr int kListLeastWidth = 136;
  static constexpr int kPageKeepWidth = 600;
  static constexpr int kControlWidth = 176;

  struct Args {
    std::shared_ptr<SettingsServices> services;
    DesktopServices desktop;
    // The window's workspace owner: the open workspace, the busy state and
    // its changes. It outlives the view.
    WorkspaceController* controller = nullptr;
    // Closes an opened backup file and returns to the local workspace.
    std::function<void()> onCloseImported;
    // Closes the open database, runs `action` on a worker and reopens the
    // local workspace; then the window shows `outcomeText` of the action's
    // failure (or of none) in its snack bar, and calls `ended`.
    std::function<void(std::function<void()> action, std::function<QString(std::exception_ptr)> outcomeText,
                       std::function<void()> ended)>
        onReopenAfter;
    // Runs `work` (a backup, answering the written file's path) on a worker
    // for a caller that has claimed the controller's busy state, gives the
    // busy state back when it has ended and shows S.backupDone or
    // S.backupFailed in the window's snack bar.
    std::function<void(std::function<QString()> work)> onBackUp;
    // Whether a backup handed to onBackUp runs now.
    std::function<bool()> backingUp;
  };

  explicit SettingsView(Args args, QWidget* parent = nullptr);
  ~SettingsView() override;

  int category() const { return category_; }
  void showCategory(int category);
  // One of this view's restores or roll-backs, or a backup, runs (the
  // layer is up).
  bool isBusy() const;
  QWidget* busyLayer() const { return layer_; }

  // The rows' actions, as their buttons start them.
  void backUpNow();
  void restoreFromFile();
  void rollBack();
  void openBackupFolder();
  void saveConsentForm();
  void openWebsite();
  void checkForUpdates();
  bool isChecking() const { return checking_; }
  // The web site's home page in the interface's language.
  QString websiteHomeAddress() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* buildPage(int category);
  QWidget* buildData();
  QWidget* buildDisplay();
  QWidget* buildAccount();
  QWidget* buildConsent();
  QWidget* buildAbout();
  void setBusy(bool busy);
  // Enables the buttons and shows the rows that follow the window's state.
  void refresh();
  void refreshDisplay();
  void refit();
  bool workBlocked() const;
  // Asks the restore confirmation; runs `confirmed` on Restore only.
  void confirmRestore(std::function<void()> confirmed);
  void startReopen(std::function<void()> action, std::function<QString(std::exception_ptr)> outcomeText);
  void setChecking(bool checking);
  void showUpdateAnswer(const UpdateInfo& info);
  void showUpdateFailed();
  void refreshIcons();

  std::shared_ptr<SettingsServices> services_;
  DesktopServices desktop_;
  QPointer<WorkspaceController> controller_;
  AuthController* account_ = nullptr;
  std::function<void()> onCloseImported_;
  std::function<void(std::function<void()>, std::function<QString(std::exception_ptr)>, std::function<void()>)>
      onReopenAfter_;
  std::function<void(std::function<QString()>)> onBackUp_;
  std::function<bool()> backingUp_;

  bool busy_ = false;
  // A roll-back's snapshot list is being read: a second tap waits for it.
  bool listingSnapshots_ = false;
  bool checking_ = false;
  int category_ = Data;

  QListWidget* list_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QWidget* layer_ = nullptr;
  QPushButton* backupButton_ = nullptr;
  QPushButton* restoreFileButton_ = nullptr;
  QPushButton* restoreSnapshotButton_ = nullptr;
  QPushButton* consentButton_ = nullptr;
  QPushButton* websiteButton_ = nullptr;
  QPushButton* checkButton_ = nullptr;
  Spinner* checkSpinner_ = nullptr;
  QWidget* closeImportedRow_ = nullptr;
  ToggleSwitch* darkSwitch_ = nullptr;
  SegmentedButtons* scaleButtons_ = nullptr;
  QList<QWidget*> controlBoxes_;
};

}  // namespace talvoren
