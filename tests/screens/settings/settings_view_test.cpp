/*
 * Exercises the settings screen of the desktop shell through a ShellFixture whose file dialogs and
 * folder openings go to a RecordingDesktop: the tests set its openAnswer or saveAnswer beforehand
 * and read back the requests it logged in opens, saves and shownFolders. Each test swaps some of
 * the injected services (restore, export, reopen, consent PDF) for lambdas that count calls,
 * throw, or park in a Gate so a slow worker can be caught mid-run. Most tests then press buttons
 * found by object name and wait for a dialog or snack text. Helpers check afterwards that the
 * view's busy layer, the window's busy flag, the workspace database and the folder's files match
 * the outcome.
 */
#include "screens/settings/settings_view.h"

#include <gtest/gtest.h>


#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QPushButton>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "core/zip_archive.h"
#include "data/prefs/display_settings.h"
#include "data/workspace/auto_backup.h"
#include "data/workspace/key_store.h"
#include "data/workspace/local_workspace.h"
#include "data/workspace/workspace_archive.h"
#include "data/workspace/workspace_backup.h"
#include "screens/account/account_card.h"
#include "screens/settings/recording_desktop.h"
#include "screens/shell/workspace_controller.h"
#include "support/event_wait.h"
#include "support/phone_backup_builder.h"
#include "support/shell_fixture.h"
#include "support/test_support.h"
#include "texts/app_strings.h"
#include "widgets/choice_dialog.h"
#include "widgets/scrim_dialog.h"
#include "widgets/segmented_buttons.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"
#include "widgets/themed_label.h"
#include "widgets/toggle_switch.h"

using namespace talvoren;
using talvoren::test::actionNamed;
using talvoren::test::pumpEvents;
using talvoren::test::waitUntil;

namespace {

// Holds a worker until the test lets it go.
class Gate {
 public:
  // Marks the worker as arrived, so a test polling entered() knows it is inside the service, then
  // blocks with the mutex released until open() runs.
  void wait() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    // The predicate covers spurious wakeups and returns at once if open() already ran before the
    // worker arrived.
    changed_.wait(lock, [this] { return open_; });
  }
  // Can run more than once: tests open the gate themselves and TearDown opens it again.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Polled from the GUI thread through waitUntil; the lock makes the read ordered with the
  // worker's write in wait().
  bool entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Set once by the first wait() and never cleared, so a Gate serves one held worker per test.
  bool entered_ = false;
  bool open_ = false;
};

// Shell fixture whose desktop services are the recording desktop below; it also offers helpers
// that drive and inspect the current SettingsView.
class Settings : public talvoren::test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    // Installed after the base SetUp and before any test starts the shell, so every open, save and
    // show-folder request reaches `desktop`.
    services.desktop = desktop.services();
  }
  void TearDown() override {
    // Releases any worker still parked in Gate::wait before the shell is torn down, so no thread
    // is left blocked on a gate that nothing will open.
    gate.open();
    ShellFixture::TearDown();
    // DisplaySettings is a process-wide singleton; putting dark mode and scale back keeps one
    // test's display choices from reaching the next.
    DisplaySettings::instance().setDark(false);
    DisplaySettings::instance().setScale(1.0);
  }

  QString ws() const { return localWorkspaceDir(); }

  // Null whenever the shell's content is some other screen.
  SettingsView* view() const { return qobject_cast<SettingsView*>(shell->contentWidget()); }
  // Selecting Settings again after another destination can yield a new view, which several tests
  // check through QPointer.
  SettingsView* openSettings() {
    shell->selectDestination(DesktopShell::Settings);
    return view();
  }
  // Searches by object name in the current view only, so a button of a view that was replaced is
  // never returned.
  QPushButton* viewButton(const char* name) const {
    return view() ? view()->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
  }
  // Failing ASSERTs here leave only this helper, as gtest does, so the calling test goes on and
  // reports further failures.
  void press(const char* name) {
    QPushButton* b = viewButton(name);
    ASSERT_NE(b, nullptr) << name;
    ASSERT_TRUE(b->isEnabled()) << name;
    b->click();
  }
  // Answers the restore confirmation with the button reading `answer`.
  void answerConfirmation(const QString& answer) {
    // Waits for the dialog to appear before looking it up, since the confirmation opens
    // asynchronously after the file or snapshot is picked.
    ASSERT_TRUE(waitForDialog(QStringLiteral("restoreConfirmDialog")));
    ScrimDialog* confirm = dialogNamed(QStringLiteral("restoreConfirmDialog"));
    EXPECT_EQ(confirm->title(), S::restoreConfirmTitle());
    EXPECT_EQ(confirm->message(), S::restoreConfirmBody());
    QPushButton* b = actionNamed(confirm, answer);
    ASSERT_NE(b, nullptr);
    b->click();
  }
  QStringList clientNames() const {
    QStringList names;
    // An empty list when no workspace is open, as after a failed reopen.
    if (workspace().dao())
      for (const auto& row : workspace().dao()->clients()) names << row.realName;
    // Sorted so comparisons do not depend on the order the database returns rows.
    names.sort();
    return names;
  }
  // The workspace's files apart from the live database's own, which its
  // connection may touch at any time.
  QStringList workspaceFiles() const {
    QStringList files;
    // The prefix test also drops files whose names merely start with local.db, such as any side
    // files next to the database.
    for (const QString& f : talvoren::test::filesBelow(ws()))
      if (!f.startsWith(QStringLiteral("local.db"))) files << f;
    return files;
  }
  QString writeNonWorkspaceZip(const QString& name) {
    const QString path = root.file(name);
    // A valid zip holding only notes.txt and no manifest.json, so it is neither a PC nor a phone
    // backup.
    ZipWriter zip(path);
    zip.addBytes(QStringLiteral("notes.txt"), "not a backup", ZipCompression::stored());
    zip.commit();
    return path;
  }
  QString writePhoneBackup(const QString& name) {
    // A phone backup with one client and one session linked to it; the path that write() returns
    // is handed to the open dialog.
    talvoren::test::PhoneBackupBuilder phone(root.file(QStringLiteral("phone_") + name));
    phone.clients.push_back(talvoren::test::phoneClient(QStringLiteral("pc1"), QStringLiteral("Phone Client")));
    phone.sessions.push_back(talvoren::test::phoneSession(QStringLiteral("ps1"), QStringLiteral("pc1"), 1));
    QDir().mkpath(root.file(QStringLiteral("downloads")));
    return phone.write(root.file(QStringLiteral("downloads/") + name));
  }
  QJsonObject manifestOf(const QString& zipPath) {
    ZipReader zip(zipPath);
    const auto entry = zip.find(QStringLiteral("manifest.json"));
    if (!entry) return {};
    // Reads at most 1 << 20 bytes (1,048,576) of the manifest; an empty object means the archive
    // has no manifest.json.
    return QJsonDocument::fromJson(zip.read(*entry, 1 << 20)).object();
  }
  // Tries importing a file, starting the local workspace and receiving from the phone while work
  // runs, and returns true only if none of them took effect: no new open dialog, the same database
  // object, all three top bar buttons disabled and no dialog shown.
  bool shellFlowsRefuse() {
    const int opensBefore = static_cast<int>(desktop.opens.size());
    // Compares database pointers, since a restart or import would put a new database object in the
    // backup.
    const auto backupBefore = workspace().backup() ? workspace().backup()->db : nullptr;
    shell->importFile();
    workspace().startLocal();
    shell->receiveFromPhone();
    // Gives queued reactions to the three calls 100 ms to appear before the checks.
    pumpEvents(100);
    const bool topBarOff = !button(QStringLiteral("openFile"))->isEnabled() &&
                           !button(QStringLiteral("receive"))->isEnabled() &&
                           !button(QStringLiteral("startLocal"))->isEnabled();
    const auto backupAfter = workspace().backup() ? workspace().backup()->db : nullptr;
    return topBarOff && desktop.opens.size() == opensBefore && backupAfter == backupBefore &&
           dialogNames().isEmpty();
  }
  // A missing button counts as not disabled, so the check fails rather than passing on a view that
  // lacks the rows.
  bool workButtonsDisabled() const {
    for (const char* name : {"backupNow", "restoreFromFile", "restoreFromSnapshot"})
      if (!viewButton(name) || viewButton(name)->isEnabled()) return false;
    return true;
  }
  bool layerUp(SettingsView* v) const {
    auto* spinner = v->busyLayer()->findChild<Spinner*>();
    // All four must hold: the view reports busy, its layer is shown and a spinner child exists and
    // is animating.
    return v->isBusy() && v->busyLayer()->isVisible() && spinner && spinner->isAnimating();
  }

  // Answers file dialogs from openAnswer and saveAnswer and logs each request for the assertions.
  talvoren::test::RecordingDesktop desktop;
  Gate gate;
};

// --- restore from a file ------------------------------------------------------

TEST_F(Settings, EveryRestoreEndsOnTheReopenedLocalDashboardWithItsMessage) {
  // One test walks five archives through the same restore path; only the first succeeds, and each
  // case names the snack text expected after the reopen.
  struct Case {
    const char* name;
    bool succeeds;
    QString message;
  };
  const QString failure = QStringLiteral("the disk went away");
  // Each entry lines up by index with paths[] below; the failing case expects restoreFailed, a
  // newline, then the thrown text.
  const Case cases[] = {
      {"pc backup", true, S::restoreDone()},
      {"phone backup", false, S::restorePhoneBackupPicked()},
      {"zip without a workspace manifest", false, S::restoreNotWorkspaceBackup()},
      // The archive cannot be read at all: not a workspace backup either.
      {"truncated zip", false, S::restoreNotWorkspaceBackup()},
      {"failing restore", false, S::restoreFailed() + u'\n' + failure},
  };
  // The wrapper keeps the real restore for all archives but throws for any path ending in
  // fail.zip, a file that is never written.
  const auto realRestore = services.settings.restoreFromFile;
  services.settings.restoreFromFile = [realRestore, failure](const QString& dir, const QString& zip) {
    if (zip.endsWith(QStringLiteral("fail.zip"))) throw std::runtime_error(failure.toStdString());
    realRestore(dir, zip);
  };
  ASSERT_TRUE(startWithLocalWorkspace());
  // Created before the export so the PC backup holds exactly this one client.
  workspace().dao()->createClient(std::nullopt, QStringLiteral("In Backup"));
  const QString pcBackup = root.file(QStringLiteral("pc_backup.zip"));
  WorkspaceArchive::exportBackup(ws(), workspace().backup()->db, pcBackup);
  const QByteArray whole = talvoren::test::readAll(pcBackup);
  // The first half of a real backup, so the zip cannot be read.
  talvoren::test::writeAll(root.file(QStringLiteral("truncated.zip")), whole.left(whole.size() / 2));
  const QString paths[] = {pcBackup, writePhoneBackup(QStringLiteral("phone.zip")),
                           writeNonWorkspaceZip(QStringLiteral("plain.zip")), root.file(QStringLiteral("truncated.zip")),
                           root.file(QStringLiteral("fail.zip"))};

  // Five matches the size of both cases[] and paths[].
  for (int i = 0; i < 5; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Written after the backup: gone after a successful restore, kept otherwise.
    const QString later = workspace().dao()->createClient(std::nullopt, QStringLiteral("After Backup %1").arg(i));
    // Includes every earlier After Backup client, since failed restores leave them in place.
    const QStringList before = clientNames();
    // Every case, failed or not, reopens the local workspace, so a new database object proves the
    // reopen happened.
    const auto oldDb = workspace().backup()->db;
    ASSERT_NE(openSettings(), nullptr);
    desktop.openAnswer = paths[i];
    press("restoreFromFile");
    // The open dialog must ask for a zip labelled backup.
    EXPECT_EQ(desktop.opens.last().typeLabel, QStringLiteral("backup"));
    EXPECT_EQ(desktop.opens.last().extension, QStringLiteral("zip"));
    answerConfirmation(S::restore());
    // The snack text is printed on failure to show which message came instead.
    ASSERT_TRUE(waitForSnack(c.message)) << snack().toStdString();
    ASSERT_TRUE(waitForLocalWorkspace());
    EXPECT_NE(workspace().backup()->db, oldDb);
    EXPECT_EQ(shell->index(), DesktopShell::Dashboard);
    EXPECT_FALSE(workspace().busy());
    // A successful restore replaces the database with the backup, so only In Backup remains, and
    // all After Backup clients are gone.
    if (c.succeeds)
      EXPECT_EQ(clientNames(), QStringList{QStringLiteral("In Backup")});
    else
      EXPECT_EQ(clientNames(), before);
    // Clears the snack so the next iteration cannot match this case's message.
    SnackBarHost::of(shell.get())->dismissCurrent();
    (void)later;
  }
}

TEST_F(Settings, ASlowRestoreKeepsTheViewCoveredAndTheWindowBusyUntilTheReopen) {
  const auto realRestore = services.settings.restoreFromFile;
  // Parks the restore worker in the gate until the test has checked the window while the restore
  // runs.
  services.settings.restoreFromFile = [this, realRestore](const QString& dir, const QString& zip) {
    gate.wait();
    realRestore(dir, zip);
  };
  ASSERT_TRUE(startWithLocalWorkspace());
  const QString backup = root.file(QStringLiteral("pc_backup.zip"));
  WorkspaceArchive::exportBackup(ws(), workspace().backup()->db, backup);
  QPointer<SettingsView> first = openSettings();
  desktop.openAnswer = backup;
  press("restoreFromFile");
  answerConfirmation(S::restore());
  // From here the restore is known to be running, with the workspace closed.
  ASSERT_TRUE(waitUntil([&] { return gate.entered(); }));

  // The close around the restore keeps the view, and its layer, in place.
  EXPECT_EQ(view(), first.data());
  EXPECT_TRUE(layerUp(first));
  // The workspace is closed during the restore, so no backup is set.
  EXPECT_FALSE(workspace().backup().has_value());
  EXPECT_TRUE(workspace().busy());
  EXPECT_TRUE(workButtonsDisabled());
  EXPECT_TRUE(shellFlowsRefuse());
  // A settings view made anew meanwhile cannot start another one.
  shell->selectDestination(DesktopShell::Dashboard);
  // Leaving and returning builds a new view that must not start a second restore while the first
  // one runs.
  openSettings();
  EXPECT_NE(view(), first.data());
  EXPECT_TRUE(workButtonsDisabled());
  // The new view has its work buttons disabled but is not busy itself; only the view that started
  // the restore carries the layer.
  EXPECT_FALSE(view()->isBusy());

  // Lets the restore finish; the window reopens the workspace and moves to the Dashboard.
  gate.open();
  ASSERT_TRUE(waitForSnack(S::restoreDone()));
  ASSERT_TRUE(waitForLocalWorkspace());
  EXPECT_EQ(shell->index(), DesktopShell::Dashboard);
}

TEST_F(Settings, AHealingReopenShowsTheOutcomeOnlyAfterItsNotice) {
  int opens = 0;
  // The first open is the start of the test; the second is the reopen after the restore.
  services.workspace.openLocal = [&opens] {
    ImportedBackup b = openLocalWorkspace();
    // The reopen after the restore reports a heal.
    if (++opens == 2) b.healed = true;
    return b;
  };
  ASSERT_TRUE(startWithLocalWorkspace());
  const QString backup = root.file(QStringLiteral("pc_backup.zip"));
  WorkspaceArchive::exportBackup(ws(), workspace().backup()->db, backup);
  openSettings();
  desktop.openAnswer = backup;
  press("restoreFromFile");
  answerConfirmation(S::restore());
  ASSERT_TRUE(waitForDialog(QStringLiteral("healedDialog")));
  // 300 ms with the healed notice open and still no snack: the outcome waits for the notice to
  // close.
  pumpEvents(300);
  EXPECT_TRUE(snack().isEmpty());
  // Closing the notice releases the queued restore message.
  dialogNamed(QStringLiteral("healedDialog"))->done(0);
  EXPECT_TRUE(waitForSnack(S::restoreDone()));
}

TEST_F(Settings, AFailedReopenShowsTheOutcomeAfterTheOpenFailureDialog) {
  int opens = 0;
  // Every open after the first throws, so the reopen after the restore fails.
  services.workspace.openLocal = [&opens] {
    if (++opens >= 2) throw std::runtime_error("the workspace stays shut");
    return openLocalWorkspace();
  };
  ASSERT_TRUE(startWithLocalWorkspace());
  const QString backup = root.file(QStringLiteral("pc_backup.zip"));
  WorkspaceArchive::exportBackup(ws(), workspace().backup()->db, backup);
  QPointer<SettingsView> v = openSettings();
  desktop.openAnswer = backup;
  press("restoreFromFile");
  answerConfirmation(S::restore());
  ASSERT_TRUE(waitForDialog(QStringLiteral("openFailureDialog")));
  pumpEvents(200);
  // The restore outcome is held back while the open failure dialog is shown.
  EXPECT_TRUE(snack().isEmpty());
  // The view stayed (no Dashboard without a workspace) and its work is over.
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->isBusy());
  ScrimDialog* failure = dialogNamed(QStringLiteral("openFailureDialog"));
  // Cancelling leaves the app with no workspace; only then does the restore message appear.
  actionNamed(failure, S::cancel())->click();
  EXPECT_TRUE(waitForSnack(S::restoreDone()));
  // The window is released even though no workspace is open.
  EXPECT_FALSE(workspace().busy());
}

// --- roll back ----------------------------------------------------------------

TEST_F(Settings, RollingBackWithoutSnapshotsSaysSoAndShowsNoPicker) {
  // Deleting the backups folder leaves the workspace with no snapshots to list.
  ASSERT_TRUE(startWithLocalWorkspace());
  QDir(QDir(ws()).filePath(QStringLiteral("backups"))).removeRecursively();
  openSettings();
  press("restoreFromSnapshot");
  EXPECT_TRUE(waitForSnack(S::noSnapshots()));
  // Neither the picker nor a confirmation is opened, and the window is not left busy.
  EXPECT_TRUE(dialogNames().isEmpty());
  EXPECT_FALSE(workspace().busy());
}

TEST_F(Settings, SnapshotsAreListedByKindAndTimeAndRollingBackRestoresTheChosenOne) {
  ASSERT_TRUE(startWithLocalWorkspace());
  const QString backups = QDir(ws()).filePath(QStringLiteral("backups"));
  // Starts from an empty backups folder so only the two snapshots made below exist.
  QDir(backups).removeRecursively();
  // Two snapshots of a workspace with one client, under fixed names.
  workspace().dao()->createClient(std::nullopt, QStringLiteral("Before"));
  for (const char* tag : {"start", "postmerge"})
    WorkspaceBackup::copySnapshot(workspace().backup()->db.get(), 5, QString::fromLatin1(tag));
  // Sorted by name so the rename loop sees both folders; the size check confirms each copy made
  // its own folder.
  const QStringList made = QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  ASSERT_EQ(made.size(), 2);
  // Fixed names give the picker known labels; the start snapshot gets the later time stamp, so it
  // sorts first in the newest-first list.
  for (const QString& name : made) {
    const QString renamed = name.startsWith(QStringLiteral("start")) ? QStringLiteral("start_20260403_090500")
                                                                     : QStringLiteral("postmerge_20260105_143000");
    ASSERT_TRUE(QDir(backups).rename(name, renamed));
  }
  // Added after both snapshots, so rolling back to either drops it.
  workspace().dao()->createClient(std::nullopt, QStringLiteral("After"));

  openSettings();
  // A second tap while the list is read opens no second picker.
  press("restoreFromSnapshot");
  // The second press comes while the first is still reading the list; the count of pickers below
  // proves it is ignored.
  press("restoreFromSnapshot");
  ASSERT_TRUE(waitForDialog(QStringLiteral("snapshotPicker")));
  // Lets any second picker that was queued appear before counting.
  QCoreApplication::processEvents();
  EXPECT_EQ(shell->findChildren<ChoiceDialog*>(QStringLiteral("snapshotPicker")).size(), 1);
  auto* picker = qobject_cast<ChoiceDialog*>(dialogNamed(QStringLiteral("snapshotPicker")));
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->title(), S::snapshotPickTitle());
  EXPECT_EQ(picker->intro(), S::snapshotPickIntro());
  // Newest first; an unknown tag stands as it is.
  EXPECT_EQ(picker->entries(),
            (QStringList{"Start · 2026.04.03 09:05", "postmerge · 2026.01.05 14:30"}));
  // Entry 1 is the older postmerge snapshot; both snapshots hold only Before, so either would give
  // the same clients.
  picker->entryButtons().at(1)->click();
  answerConfirmation(S::restore());
  ASSERT_TRUE(waitForSnack(S::restoreDone()));
  ASSERT_TRUE(waitForLocalWorkspace());
  EXPECT_EQ(shell->index(), DesktopShell::Dashboard);
  EXPECT_EQ(clientNames(), QStringList{QStringLiteral("Before")});
  // The roll-back kept the state it replaced.
  EXPECT_EQ(QDir(backups).entryList({QStringLiteral("prerestore_*")}, QDir::Dirs).size(), 1);
}

TEST_F(Settings, AFailedRollBackIsReportedWithItsTextAfterTheReopen) {
  // Every roll-back throws, so the outcome is a failure after the workspace reopens.
  services.settings.restoreSnapshot = [](const QString&, const SnapshotInfo&) {
    throw std::runtime_error("snapshot unreadable");
  };
  ASSERT_TRUE(startWithLocalWorkspace());
  openSettings();
  press("restoreFromSnapshot");
  ASSERT_TRUE(waitForDialog(QStringLiteral("snapshotPicker")));
  // The first entry comes from snapshots that starting the local workspace left, since without any
  // no picker would open.
  qobject_cast<ChoiceDialog*>(dialogNamed(QStringLiteral("snapshotPicker")))->entryButtons().at(0)->click();
  answerConfirmation(S::restore());
  // The failure text is restoreFailed, a newline, then the thrown message.
  ASSERT_TRUE(waitForSnack(S::restoreFailed() + QStringLiteral("\nsnapshot unreadable")));
  EXPECT_TRUE(waitForLocalWorkspace());
}

TEST_F(Settings, CancellingAnyDialogLeavesBusyClearAndWritesNothing) {
  // Counts writes reaching the services; every step below cancels before one, so both must stay
  // zero.
  int exports = 0, restores = 0;
  services.settings.exportBackup = [&exports](const QString&, const std::shared_ptr<AppDatabase>&, const QString& t) {
    ++exports;
    return t;
  };
  // Neither restore lambda touches the workspace, so a call would show only in the counter.
  services.settings.restoreFromFile = [&restores](const QString&, const QString&) { ++restores; };
  services.settings.restoreSnapshot = [&restores](const QString&, const SnapshotInfo&) { ++restores; };
  ASSERT_TRUE(startWithLocalWorkspace());
  const QString backup = root.file(QStringLiteral("pc_backup.zip"));
  WorkspaceArchive::exportBackup(ws(), workspace().backup()->db, backup);
  const QStringList filesBefore = workspaceFiles();
  // The same database object afterwards proves no step closed and reopened the workspace.
  const auto dbBefore = workspace().backup()->db;
  openSettings();

  struct Step {
    const char* name;
    std::function<void()> run;
  };
  const Step steps[] = {
      {"save dialog of Back up now",
       [&] {
         // No save answer makes the save dialog end as cancelled.
         desktop.saveAnswer.reset();
         press("backupNow");
       }},
      {"open dialog of a restore",
       [&] {
         // No open answer ends the open dialog as cancelled before any confirmation.
         desktop.openAnswer.reset();
         press("restoreFromFile");
       }},
      {"confirmation of a restore",
       [&] {
         desktop.openAnswer = backup;
         press("restoreFromFile");
         // The Cancel button of the confirmation.
         answerConfirmation(S::cancel());
       }},
      {"confirmation dismissed",
       [&] {
         desktop.openAnswer = backup;
         press("restoreFromFile");
         ASSERT_TRUE(waitForDialog(QStringLiteral("restoreConfirmDialog")));
         // kNoAnswer closes the dialog without any button, as a dismissal does.
         dialogNamed(QStringLiteral("restoreConfirmDialog"))->done(ScrimDialog::kNoAnswer);
       }},
      {"snapshot picker",
       [&] {
         press("restoreFromSnapshot");
         ASSERT_TRUE(waitForDialog(QStringLiteral("snapshotPicker")));
         dialogNamed(QStringLiteral("snapshotPicker"))->done(ScrimDialog::kNoAnswer);
       }},
      {"confirmation of a roll-back",
       [&] {
         press("restoreFromSnapshot");
         ASSERT_TRUE(waitForDialog(QStringLiteral("snapshotPicker")));
         // Reaches the confirmation of a roll-back and then cancels it.
         qobject_cast<ChoiceDialog*>(dialogNamed(QStringLiteral("snapshotPicker")))->entryButtons().at(0)->click();
         answerConfirmation(S::cancel());
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.run();
    // Gives any work a cancelled dialog might have started 100 ms to show before the checks.
    pumpEvents(100);
    EXPECT_FALSE(workspace().busy());
    EXPECT_FALSE(view()->isBusy());
    EXPECT_FALSE(view()->busyLayer()->isVisible());
    EXPECT_TRUE(dialogNames().isEmpty());
    // A cancel ends silently: no snack is shown.
    EXPECT_TRUE(snack().isEmpty());
    EXPECT_EQ(workspace().backup()->db, dbBefore);
  }
  EXPECT_EQ(exports, 0);
  EXPECT_EQ(restores, 0);
  // The folder is compared without the live database's files.
  EXPECT_EQ(workspaceFiles(), filesBefore);
}

// --- Back up now --------------------------------------------------------------

TEST_F(Settings, BackUpNowFromTheLocalWorkspaceHoldsItsFileSteady) {
  ASSERT_TRUE(startWithLocalWorkspace());
  // A client in the database gives the backup something to hold.
  workspace().dao()->createClient(std::nullopt, QStringLiteral("Kim"));
  QDir().mkpath(root.file(QStringLiteral("out")));
  const QString target = root.file(QStringLiteral("out/mine.zip"));
  desktop.saveAnswer = target;
  openSettings();
  press("backupNow");
  // The done snack is backupDone, a newline, then the chosen target path.
  ASSERT_TRUE(waitForSnack(S::backupDone() + u'\n' + target));
  ASSERT_EQ(desktop.saves.size(), 1);
  // The suggested name starts with a fixed prefix and ends in .zip.
  EXPECT_TRUE(desktop.saves[0].suggestedName.startsWith(QStringLiteral("counseling_pc_backup_")));
  EXPECT_TRUE(desktop.saves[0].suggestedName.endsWith(QStringLiteral(".zip")));
  EXPECT_EQ(desktop.saves[0].extension, QStringLiteral("zip"));
  // The default of false makes a missing checkpointed flag fail the check.
  EXPECT_EQ(manifestOf(target).value(QStringLiteral("checkpointed")).toBool(false), true);
  EXPECT_FALSE(workspace().busy());
  EXPECT_FALSE(view()->isBusy());
}

TEST_F(Settings, BackUpNowWhileABackupFileIsShownCopiesTheLocalFolderAsItLies) {
  ASSERT_TRUE(startWithLocalWorkspace());
  // Importing the phone backup makes it the shown workspace while the local folder stays as it
  // was.
  desktop.openAnswer = writePhoneBackup(QStringLiteral("phone.zip"));
  shell->importFile();
  ASSERT_TRUE(waitUntil([&] { return workspace().backup() && !workspace().backup()->isLocal() && !workspace().busy(); }));
  const QString target = root.file(QStringLiteral("while_viewing.zip"));
  desktop.saveAnswer = target;
  openSettings();
  press("backupNow");
  ASSERT_TRUE(waitForSnack(S::backupDone() + u'\n' + target));
  // The default of true makes a missing flag fail the check: while a backup file is shown the
  // local database is not checkpointed.
  EXPECT_EQ(manifestOf(target).value(QStringLiteral("checkpointed")).toBool(true), false);
  ZipReader zip(target);
  EXPECT_TRUE(zip.find(QStringLiteral("local.db")).has_value());
  const auto keys = zip.find(QStringLiteral("keys.json"));
  ASSERT_TRUE(keys.has_value());
  // The archive's keys.json must contain the local workspace's key file text as stored.
  EXPECT_TRUE(zip.read(*keys, 1 << 20).contains(KeyStore::readRaw(ws())->toUtf8()));
  // The shown backup file stays shown.
  EXPECT_FALSE(workspace().backup()->isLocal());
}

TEST_F(Settings, ASlowBackupHoldsTheWindowBusyAlsoAfterItsViewIsGone) {
  const auto realExport = services.settings.exportBackup;
  // Holds the export worker in the gate so the test can leave and return to Settings while the zip
  // is written.
  services.settings.exportBackup = [this, realExport](const QString& dir, const std::shared_ptr<AppDatabase>& db,
                                                      const QString& target) {
    gate.wait();
    return realExport(dir, db, target);
  };
  ASSERT_TRUE(startWithLocalWorkspace());
  const QString target = root.file(QStringLiteral("slow.zip"));
  desktop.saveAnswer = target;
  QPointer<SettingsView> first = openSettings();
  press("backupNow");
  ASSERT_TRUE(waitUntil([&] { return gate.entered(); }));
  EXPECT_TRUE(layerUp(first));
  EXPECT_TRUE(workspace().busy());
  EXPECT_TRUE(shellFlowsRefuse());

  // Leaving and coming back gives a view that cannot restore into the
  // workspace being zipped.
  shell->selectDestination(DesktopShell::Dashboard);
  // Deletes the replaced view, which was scheduled with deleteLater, so the QPointer below goes
  // null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(first.isNull());
  openSettings();
  EXPECT_TRUE(workButtonsDisabled());
  desktop.openAnswer = target;
  // Called directly because its button is disabled; the call must still refuse, opening no dialog.
  view()->restoreFromFile();
  pumpEvents(100);
  EXPECT_TRUE(dialogNames().isEmpty());
  EXPECT_EQ(desktop.opens.size(), 0);

  gate.open();
  // The window's busy flag clears once the export ends, without any Settings view having started
  // it.
  ASSERT_TRUE(waitUntil([&] { return !workspace().busy(); }));
  EXPECT_TRUE(QFile::exists(target));
  // The view made while the export ran re-enables its buttons once it ends.
  EXPECT_TRUE(waitUntil([&] { return !workButtonsDisabled(); }));
}

TEST_F(Settings, AFailedBackupIsReportedByTheWindowAfterItsViewIsGone) {
  // Throws only after the gate opens, by which time neither view is shown.
  services.settings.exportBackup = [this](const QString&, const std::shared_ptr<AppDatabase>&,
                                          const QString&) -> QString {
    gate.wait();
    // As when the target folder is removed mid-write.
    throw std::runtime_error("the target folder is gone");
  };
  ASSERT_TRUE(startWithLocalWorkspace());
  desktop.saveAnswer = root.file(QStringLiteral("gone/backup.zip"));
  QPointer<SettingsView> first = openSettings();
  press("backupNow");
  ASSERT_TRUE(waitUntil([&] { return gate.entered(); }));

  // A view made anew while it runs shows that it runs.
  shell->selectDestination(DesktopShell::Dashboard);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(first.isNull());
  QPointer<SettingsView> second = openSettings();
  // The busy layer follows the window's running work, not the view that pressed the button.
  EXPECT_TRUE(layerUp(second));
  EXPECT_TRUE(workButtonsDisabled());

  // No Settings view at all when it ends: the window still says so.
  shell->selectDestination(DesktopShell::Dashboard);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(second.isNull());
  gate.open();
  // The window reports the failure itself: backupFailed, a newline, then the thrown text.
  ASSERT_TRUE(waitUntil([&] { return snack().startsWith(S::backupFailed() + u'\n'); }));
  EXPECT_TRUE(snack().contains(QStringLiteral("the target folder is gone")));
  EXPECT_FALSE(workspace().busy());
  // A view made after the end is free to work.
  openSettings();
  EXPECT_FALSE(view()->isBusy());
  EXPECT_FALSE(view()->busyLayer()->isVisible());
  EXPECT_FALSE(workButtonsDisabled());
}

TEST_F(Settings, AFailedBackupSaysSoAndReleasesTheWindow) {
  ASSERT_TRUE(startWithLocalWorkspace());
  // A target inside a regular file cannot be written, whoever runs the test.
  talvoren::test::writeAll(root.file(QStringLiteral("blocker")), "file");
  desktop.saveAnswer = root.file(QStringLiteral("blocker/backup.zip"));
  openSettings();
  press("backupNow");
  ASSERT_TRUE(waitUntil([&] { return snack().startsWith(S::backupFailed() + u'\n'); }));
  // More than the prefix and newline: the error's text follows them.
  EXPECT_GT(snack().size(), S::backupFailed().size() + 1);
  EXPECT_FALSE(workspace().busy());
  EXPECT_FALSE(view()->isBusy());
}

// --- the other rows -----------------------------------------------------------

TEST_F(Settings, TheCloseImportedRowShowsOnlyForAnOpenedBackupFile) {
  int opens = 0;
  // The first open throws, so start() ends on the open failure dialog with no workspace.
  services.workspace.openLocal = [&opens] {
    if (++opens == 1) throw std::runtime_error("not yet");
    return openLocalWorkspace();
  };
  start();
  ASSERT_TRUE(waitForDialog(QStringLiteral("openFailureDialog")));
  actionNamed(dialogNamed(QStringLiteral("openFailureDialog")), S::cancel())->click();
  ASSERT_TRUE(waitUntil([&] { return !workspace().busy(); }));
  // Looked up on each call because every openSettings below may return a new view.
  auto row = [this] { return view()->findChild<QWidget*>(QStringLiteral("closeImportedRow")); };
  openSettings();
  EXPECT_TRUE(row()->isHidden()) << "no workspace";

  // Now the local workspace is open: the row stays hidden.
  workspace().startLocal();
  ASSERT_TRUE(waitForLocalWorkspace());
  openSettings();
  EXPECT_TRUE(row()->isHidden()) << "local workspace";

  desktop.openAnswer = writePhoneBackup(QStringLiteral("phone.zip"));
  // A phone backup opened as a file is the only case that shows the row.
  shell->importFile();
  ASSERT_TRUE(waitUntil([&] { return workspace().backup() && !workspace().backup()->isLocal() && !workspace().busy(); }));
  openSettings();
  EXPECT_FALSE(row()->isHidden()) << "backup file";
  // Closing the imported file goes back to the local workspace.
  press("closeImported");
  EXPECT_TRUE(waitForLocalWorkspace());
}

TEST_F(Settings, TheTextSizeHasExactlyOneOfItsThreeSegmentsChosen) {
  ASSERT_TRUE(startWithLocalWorkspace());
  openSettings();
  // The text scale control sits in the Display category.
  view()->showCategory(SettingsView::Display);
  auto* scale = view()->findChild<SegmentedButtons*>(QStringLiteral("textScale"));
  ASSERT_NE(scale, nullptr);
  QStringList labels;
  for (QPushButton* b : scale->buttons()) labels << b->text();
  EXPECT_EQ(labels, (QStringList{"100", "112", "125"}));
  // Indexed like the buttons: 100, 112 and 125 stand for 1.0, 1.12 and 1.25.
  const double values[] = {1.0, 1.12, 1.25};
  // Picking 2, 1, 0 changes the checked segment on every click.
  for (int pick : {2, 1, 0}) {
    scale->button(pick)->click();
    EXPECT_DOUBLE_EQ(DisplaySettings::instance().scale(), values[pick]);
    int checked = 0;
    for (QPushButton* b : scale->buttons()) checked += b->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 1);
    EXPECT_TRUE(scale->button(pick)->isChecked());
  }
  // A change made elsewhere shows too.
  DisplaySettings::instance().setScale(1.12);
  EXPECT_TRUE(scale->button(1)->isChecked());
  EXPECT_FALSE(scale->button(0)->isChecked());

  auto* dark = view()->findChild<ToggleSwitch*>(QStringLiteral("darkSwitch"));
  ASSERT_NE(dark, nullptr);
  EXPECT_FALSE(dark->isChecked());
  dark->click();
  EXPECT_TRUE(DisplaySettings::instance().dark());
  // Dark mode turned off outside the switch must clear the switch too.
  DisplaySettings::instance().setDark(false);
  EXPECT_FALSE(dark->isChecked());
}

TEST_F(Settings, OpenFolderShowsTheAutomaticBackupFolder) {
  ASSERT_TRUE(startWithLocalWorkspace());
  openSettings();
  press("openBackupFolder");
  ASSERT_TRUE(waitUntil([&] { return !desktop.shownFolders.isEmpty(); }));
  // The only folder shown is AutoBackup::folderPath, and it exists on disk.
  EXPECT_EQ(desktop.shownFolders, QStringList{AutoBackup::folderPath()});
  EXPECT_TRUE(QFileInfo(desktop.shownFolders[0]).isDir());
  // The row names that folder (as this platform writes it).
  EXPECT_TRUE(S::autoBackupHint(AutoBackup::folderPath()).contains(QDir::toNativeSeparators(AutoBackup::folderPath())));
  auto* row = view()->findChild<QWidget*>(QStringLiteral("autoBackupRow"));
  ASSERT_NE(row, nullptr);
  QStringList texts;
  for (ThemedLabel* label : row->findChildren<ThemedLabel*>()) texts << label->text();
  // The texts are joined with | in the failure message to show what the row holds.
  EXPECT_TRUE(texts.contains(S::autoBackupHint(AutoBackup::folderPath()))) << texts.join(u'|').toStdString();
}

// The recovery advice sends the user to the data folder under About.
TEST_F(Settings, AboutShowsTheWorkspaceFolderAndOpensIt) {
  ASSERT_TRUE(startWithLocalWorkspace());
  SettingsView* v = openSettings();
  v->showCategory(SettingsView::About);
  auto* row = v->findChild<QWidget*>(QStringLiteral("dataFolderRow"));
  ASSERT_NE(row, nullptr);
  // Visible once the About category is shown.
  EXPECT_TRUE(row->isVisibleTo(v));
  auto* title = row->findChild<ThemedLabel*>(QStringLiteral("rowTitle"));
  auto* path = row->findChild<ThemedLabel*>(QStringLiteral("rowDescription"));
  ASSERT_TRUE(title && path);
  EXPECT_EQ(title->text(), S::dataFolderTitle());
  // The row shows the local workspace folder with native separators.
  const QString folder = QDir::toNativeSeparators(localWorkspaceDir());
  EXPECT_EQ(path->text(), folder);
  press("openDataFolder");
  // The shown folder is that same native path, and it exists.
  EXPECT_EQ(desktop.shownFolders, QStringList{folder});
  EXPECT_TRUE(QFileInfo(desktop.shownFolders[0]).isDir());
}

TEST_F(Settings, TheCategoriesWithTheAccountCardTheWebSiteRowAndTheUpdateCheck) {
  ASSERT_TRUE(startWithLocalWorkspace());
  SettingsView* v = openSettings();
  auto* list = v->findChild<QListWidget*>(QStringLiteral("settingsCategories"));
  QStringList labels;
  for (int i = 0; i < list->count(); ++i) labels << list->item(i)->text();
  // Five categories in this order; the category enum values are used as row indexes below.
  EXPECT_EQ(labels, (QStringList{S::setCatData(), S::setCatDisplay(), S::setCatAccount(), S::setCatConsent(),
                                 S::setCatAbout()}));
  // A new view opens on the Data category.
  EXPECT_EQ(v->category(), SettingsView::Data);
  list->setCurrentRow(SettingsView::Account);
  EXPECT_EQ(v->category(), SettingsView::Account);
  // Account is row 2, so its page is settingsPage2, and it carries the account card.
  EXPECT_NE(v->findChild<QWidget*>(QStringLiteral("settingsPage2"))->findChild<AccountCard*>(), nullptr);
  // The tests' configuration names no web site.
  EXPECT_FALSE(v->findChild<QPushButton*>(QStringLiteral("openWebsite"))->isEnabled());
  EXPECT_TRUE(v->findChild<QPushButton*>(QStringLiteral("checkUpdates"))->isEnabled());
  // The consent row has its builder.
  EXPECT_TRUE(v->findChild<QPushButton*>(QStringLiteral("saveConsentForm"))->isEnabled());
}

TEST_F(Settings, TheConsentFormIsOfferedByLanguageAndReplacesAnOldFileOnlyWhole) {
  QStringList built;
  // No pause before the build, so the test does not wait on it.
  services.settings.consentPauseMs = 0;
  // Logs each language code built; English throws, others return %PDF-form- followed by the code.
  services.settings.buildConsentPdf = [&built](const QString& code) {
    built << code;
    if (code == QStringLiteral("en")) throw std::runtime_error("font missing");
    return QByteArray("%PDF-form-") + code.toLatin1();
  };
  ASSERT_TRUE(startWithLocalWorkspace());
  openSettings();
  // Opens the language picker, checks its three entries in order, and clicks entry `entry`;
  // ASSERTs here leave only the lambda.
  auto choose = [this](int entry) {
    press("saveConsentForm");
    ASSERT_TRUE(waitForDialog(QStringLiteral("consentLanguagePicker")));
    auto* picker = qobject_cast<ChoiceDialog*>(dialogNamed(QStringLiteral("consentLanguagePicker")));
    EXPECT_EQ(picker->entries(), (QStringList{"한국어", "English", "Español"}));
    picker->entryButtons().at(entry)->click();
  };

  const QString target = root.file(QStringLiteral("consent.pdf"));
  desktop.saveAnswer = target;
  // Entry 2 is Spanish, so es is built and saved under consent_form_es.pdf.
  choose(2);
  ASSERT_TRUE(waitForSnack(S::consentTemplateSaved()));
  EXPECT_EQ(desktop.saves.last().suggestedName, QStringLiteral("consent_form_es.pdf"));
  EXPECT_EQ(desktop.saves.last().filterLabel, QStringLiteral("PDF"));
  EXPECT_EQ(talvoren::test::readAll(target), QByteArray("%PDF-form-es"));
  // Clears the snack so the next wait cannot match it.
  SnackBarHost::of(shell.get())->dismissCurrent();

  // A failed build shows its text alone and asks nothing.
  const int saves = static_cast<int>(desktop.saves.size());
  // Entry 1 is English, whose build throws.
  choose(1);
  ASSERT_TRUE(waitForSnack(QStringLiteral("font missing")));
  // No save dialog was requested: the build runs before the save is asked for.
  EXPECT_EQ(desktop.saves.size(), saves);
  SnackBarHost::of(shell.get())->dismissCurrent();

  // A write that fails half-way keeps the file that was there and leaves
  // nothing beside it: files may grow to 4 bytes only while it runs, and
  // going over fails the write instead of ending the process.
  bool answered = false;
  {
    talvoren::test::FileSizeLimit limit(4);
    choose(0);
    // Waits while the limit still holds, since leaving the block lifts it.
    answered = waitUntil([&] { return !snack().isEmpty(); });
  }
  ASSERT_TRUE(answered);
  EXPECT_NE(snack(), S::consentTemplateSaved());
  // %PDF-form-ko is 12 bytes, over the 4-byte limit, so the write fails and the earlier Spanish
  // file stays.
  EXPECT_EQ(talvoren::test::readAll(target), QByteArray("%PDF-form-es"));
  // No other file beginning with consent.pdf, hidden ones included, is left in the folder.
  EXPECT_EQ(QDir(root.path()).entryList({QStringLiteral("consent.pdf*")}, QDir::AllEntries | QDir::Hidden),
            QStringList{QStringLiteral("consent.pdf")});
  // Builds ran in the order the entries were picked: 2, 1, 0.
  EXPECT_EQ(built, (QStringList{"es", "en", "ko"}));
}

}  // namespace
