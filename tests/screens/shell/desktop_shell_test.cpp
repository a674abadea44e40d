/*
 * Drives the DesktopShell end to end through ShellFixture, with the file picker, the folder opener
 * and the WAV save location swapped for recorders that note each request. Tests cover the
 * workspace's first and second start, a healed database, opening a phone backup and returning to
 * the local workspace, start-up failure dialogs and their retry, the rule of one workspace
 * operation at a time, navigation between destinations, theming, and playback and saving in
 * Records. Several tests block a worker on a std::promise to hold an operation half done, then act
 * on the window before releasing it. openPhoneBackup stores each session's audio and start time so
 * later checks can rebuild the expected save name and WAV bytes.
 */
#include "screens/shell/desktop_shell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <map>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "data/prefs/display_settings.h"
#include "data/workspace/backup_import.h"
#include "data/workspace/error_log.h"
#include "data/workspace/recording_exporter.h"
#include "data/workspace/workspace_backup.h"
#include "platform/app_paths.h"
#include "platform/media_engine.h"
#include "screens/records/recording_player.h"
#include "screens/records/session_detail.h"
#include "screens/records/sessions_view.h"
#include "screens/shell/casewick_app.h"
#include "support/event_wait.h"
#include "support/phone_backup_builder.h"
#include "support/shell_fixture.h"
#include "support/test_support.h"
#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/navigation_rail.h"
#include "widgets/scrim_dialog.h"
#include "widgets/snack_bar.h"

using namespace talvoren;
using talvoren::test::TempDir;
using talvoren::test::waitUntil;
using talvoren::test::actionNamed;

namespace {

class Shell : public talvoren::test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    // Counts every pick and returns pickedPath, or nullopt when the path is null, as a cancelled
    // pick would.
    services.desktop.pickOpenFile = [this](QWidget*, const QString&, const QString&) -> std::optional<QString> {
      ++picks;
      if (pickedPath.isNull()) return std::nullopt;
      return pickedPath;
    };
    services.desktop.showFolder = [this](const QString& folder) { shownFolders << folder; };
    // Notes the suggested base name and answers with saved/<base>.wav under the temporary root,
    // creating the folder first.
    services.pickWavSaveLocation = [this](QWidget*, const QString& baseName) {
      wavBaseNames << baseName;
      QDir().mkpath(root.file(QStringLiteral("saved")));
      return std::optional<QString>(root.file(QStringLiteral("saved/") + baseName + QStringLiteral(".wav")));
    };
  }

  QPushButton* button(const char* name) const { return ShellFixture::button(QString::fromLatin1(name)); }
  // The label's tooltip carries the workspace name; empty when the label is missing.
  QString topBarLabel() const {
    auto* label = shell->findChild<QLabel*>(QStringLiteral("workspaceLabel"));
    return label ? label->toolTip() : QString();
  }
  QString ws() const { return localWorkspaceDir(); }
  SessionsView* records() const { return qobject_cast<SessionsView*>(shell->contentWidget()); }
  // Null whenever the content is not the Records view.
  QPushButton* backBar() const {
    return records() ? records()->findChild<QPushButton*>(QStringLiteral("backToSessions")) : nullptr;
  }
  // Opens a phone backup of two completed sessions (with recordings) and
  // one still recording through "Open file".
  bool openPhoneBackup() {
    talvoren::test::PhoneBackupBuilder phone(root.file(QStringLiteral("phone")));
    phone.clients.push_back(talvoren::test::phoneClient(QStringLiteral("pc1"), QStringLiteral("Phone Client")));
    for (const char* id : {"ps1", "ps2", "ps3"}) {
      // Two chunks of three seconds each: long enough to be seen playing.
      talvoren::test::PhoneSession session =
          talvoren::test::phoneSession(QString::fromLatin1(id), QStringLiteral("pc1"), 2, 96000);
      session.row.status = QStringLiteral("completed");
      // Kept so that a saved WAV can be compared with the session's own audio.
      phonePcm[session.row.id] = session.chunks;
      phoneStarts[session.row.id] = session.row.startedAt;
      phone.sessions.push_back(session);
    }
    // ps2 starts a day after ps1, so Records lists ps2 first.
    phone.sessions[1].row.startedAt = phone.sessions[0].row.startedAt.addDays(1);
    phoneStarts[QStringLiteral("ps2")] = phone.sessions[1].row.startedAt;
    phone.sessions[2].row.status = QStringLiteral("recording");
    QDir().mkpath(root.file(QStringLiteral("downloads")));
    // The written zip becomes the next file the picker returns.
    pickedPath = phone.write(root.file(QStringLiteral("downloads/phone_backup.zip")));
    shell->importFile();
    // Done once a non-local backup is open and the workspace is idle.
    return waitUntil([&] { return workspace().backup() && !workspace().backup()->isLocal() && !workspace().busy(); });
  }
  // Plays the session's recording in Records until its playback copy exists.
  void playInRecords(const QString& sessionId) {
    shell->selectDestination(DesktopShell::Records);
    ASSERT_TRUE(records());
    records()->select(sessionId);
    ASSERT_TRUE(waitUntil([&] { return records()->pane() && records()->pane()->player(); }))
        << "no player in the session's pane";
    records()->pane()->player()->toggle();
    ASSERT_TRUE(waitUntil([&] { return records()->pane()->player()->isPlaying(); }))
        << records()->pane()->player()->errorText().toStdString();
    ASSERT_FALSE(talvoren::test::filesBelow(RecordingExporter::playbackFolder()).isEmpty());
  }

  QString pickedPath;
  int picks = 0;
  QStringList wavBaseNames;
  std::map<QString, std::vector<QByteArray>> phonePcm;  // each session's chunk audio
  // Each session's start time, used to build the expected save name.
  std::map<QString, QDateTime> phoneStarts;
  QStringList shownFolders;
};

}  // namespace

TEST_F(Shell, FirstStartCreatesTheWorkspaceAndASecondStartReopensIt) {
  start();
  ASSERT_TRUE(waitForWorkspace());
  EXPECT_TRUE(workspace().backup()->isLocal());
  EXPECT_TRUE(workspace().dao());
  EXPECT_EQ(shell->index(), DesktopShell::Dashboard);
  EXPECT_EQ(topBarLabel(), S::localWorkspaceName());
  EXPECT_FALSE(button("startLocal")->isVisible());
  // The key file exists and local.db does not begin with the plain SQLite header, so the database
  // is not stored as a plain SQLite file.
  EXPECT_TRUE(QFile::exists(QDir(ws()).filePath(QStringLiteral("db.key"))));
  EXPECT_FALSE(talvoren::test::readAll(QDir(ws()).filePath(QStringLiteral("local.db"))).startsWith("SQLite format 3"));
  EXPECT_TRUE(QFile::exists(QDir(ws()).filePath(QStringLiteral("recovery.log"))) == false);
  // Exactly one start_ snapshot folder after the first start.
  EXPECT_EQ(QDir(QDir(ws()).filePath(QStringLiteral("backups"))).entryList({QStringLiteral("start_*")}, QDir::Dirs).size(), 1);
  // The day's automatic backup, named auto_ plus the date in yyyyMMdd, in the documents backup
  // folder.
  const QString autoBackup = QDir(root.file(QStringLiteral("documents/Talvoren Backups")))
                                 .filePath(QStringLiteral("auto_") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
                                           QStringLiteral(".zip"));
  EXPECT_TRUE(waitUntil([&] { return QFile::exists(autoBackup); }));
  workspace().dao()->createClient(std::nullopt, QStringLiteral("Kim"));
  auto firstDb = workspace().backup()->db;
  bool flushed = false;
  // The hook records whether the database was still open when it ran.
  workspace().addBeforeExitHook([&] { flushed = firstDb->isOpen(); });  // runs while the database is still open
  shell->close();
  // Closing finishes later, so the test waits for both the database and the window.
  EXPECT_TRUE(waitUntil([&] { return firstDb->isClosed() && !shell->isVisible(); }));
  EXPECT_TRUE(flushed);
  shell.reset();

  start();
  ASSERT_TRUE(waitForWorkspace());
  // The second start reopens the same data: not healed, one client, no dialog.
  EXPECT_FALSE(workspace().backup()->healed);
  EXPECT_EQ(workspace().dao()->clients().size(), 1u);
  EXPECT_TRUE(openDialogs().isEmpty());
}

TEST_F(Shell, AHealedWorkspaceShowsItsNoticeOnce) {
  {
    // Fills the database, checkpoints it so the rows land in the main file, takes a snapshot and
    // closes it before the file is damaged.
    ImportedBackup b = openLocalWorkspace();
    for (int i = 0; i < 300; ++i)
      b.db->clients().insert(ClientsCompanion::insert(QStringLiteral("c%1").arg(i), QStringLiteral("N"), QDateTime::currentDateTime()));
    b.db->checkpointTruncate();
    WorkspaceBackup::copySnapshot(b.db.get(), 12, QStringLiteral("predelete"));
    b.db->close();
  }
  QFile f(QDir(ws()).filePath(QStringLiteral("local.db")));
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  // Overwrites 8192 bytes from offset 4096 with a fixed byte, damaging the file's pages.
  f.seek(4096);
  f.write(QByteArray(8192, '\x33'));
  f.close();

  start();
  ASSERT_TRUE(waitForWorkspace());
  EXPECT_TRUE(workspace().backup()->healed);
  ASSERT_TRUE(waitForDialog(QStringLiteral("healedDialog")));
  EXPECT_EQ(openDialogs().size(), 1);
  // Saves a screenshot only when the environment variable names a folder.
  if (const QString out = qEnvironmentVariable("TALVOREN_SCREENSHOTS"); !out.isEmpty()) {
    talvoren::test::pumpEvents(50);
    shell->grab().save(QDir(out).filePath(QStringLiteral("shell_healed_notice.png")));
  }
  dialogNamed(QStringLiteral("healedDialog"))->done(0);
  // All 300 clients come back after healing.
  EXPECT_EQ(workspace().dao()->clients().size(), 300u);
  talvoren::test::pumpEvents(100);
  // The notice is gone after closing, and this start does not show it again.
  EXPECT_EQ(dialogNamed(QStringLiteral("healedDialog")), nullptr);
}

TEST_F(Shell, APhoneBackupOpensForViewingAndClosingReturnsToTheLocalWorkspace) {
  talvoren::test::PhoneBackupBuilder phone(root.file(QStringLiteral("phone")));
  phone.clients.push_back(talvoren::test::phoneClient(QStringLiteral("pc1"), QStringLiteral("Phone Client")));
  phone.sessions.push_back(talvoren::test::phoneSession(QStringLiteral("ps1"), QStringLiteral("pc1"), 1));
  QDir().mkpath(root.file(QStringLiteral("downloads")));
  pickedPath = phone.write(root.file(QStringLiteral("downloads/phone_backup.zip")));

  start();
  ASSERT_TRUE(waitForWorkspace());
  auto localDb = workspace().backup()->db;
  shell->importFile();
  ASSERT_TRUE(waitUntil([&] {
    return workspace().backup() && !workspace().backup()->isLocal() && !workspace().busy();
  }));
  // An opened backup's id is the path it was picked from.
  EXPECT_EQ(workspace().backup()->id, pickedPath);
  EXPECT_EQ(topBarLabel(), QStringLiteral("phone_backup.zip · 2025.03.01 09:15"));
  // The local database is closed once the backup is open.
  EXPECT_TRUE(waitUntil([&] { return localDb->isClosed(); }));
  EXPECT_EQ(workspace().dao()->clients().size(), 1u);
  EXPECT_TRUE(button("startLocal")->isHidden());

  // Returning from the settings view starts again on the Dashboard.
  shell->selectDestination(DesktopShell::Settings);
  // Closing the backup while Settings is shown returns to the Dashboard. The label says no backup
  // is loaded until the local workspace is open again.
  workspace().closeImported();
  EXPECT_EQ(shell->index(), DesktopShell::Dashboard);
  EXPECT_EQ(topBarLabel(), S::noBackupLoaded());
  ASSERT_TRUE(waitUntil([&] {
    return workspace().backup() && workspace().backup()->isLocal() && !workspace().busy();
  }));
  EXPECT_EQ(topBarLabel(), S::localWorkspaceName());
}

TEST_F(Shell, AnUnreadableBackupFileLeavesTheOpenWorkspaceAndIsReported) {
  pickedPath = root.file(QStringLiteral("broken.zip"));
  // Begins with a zip signature, but the remaining bytes are not a zip.
  talvoren::test::writeAll(pickedPath, QByteArray("PK\x03\x04 this is not really a zip", 30));
  const bool interfaceKo = S::ko();
  S::setKo(true);
  start();
  ASSERT_TRUE(waitForWorkspace());
  auto local = workspace().backup()->db;
  shell->importFile();
  ASSERT_TRUE(waitForDialog(QStringLiteral("errorDialog")));
  // The same database object is still open: the failed import left the workspace as it was.
  EXPECT_EQ(workspace().backup()->db, local);
  EXPECT_FALSE(workspace().busy());
  ScrimDialog* d = dialogNamed(QStringLiteral("errorDialog"));
  EXPECT_EQ(d->title(), S::importFailed());
  auto* text = d->findChild<QLabel*>(QStringLiteral("errorText"));
  ASSERT_TRUE(text);
  // The user's language only; the technical text and the path go to the log.
  EXPECT_EQ(text->text(), S::errDetailsInLog() + QStringLiteral("\n\n로그: ") + errorLogPath());
  const QByteArray log = talvoren::test::readAll(errorLogPath());
  // The log names the step that failed and the path of the file.
  EXPECT_TRUE(log.contains("Open file: unpacking the backup (" + pickedPath.toUtf8() + ")")) << log.toStdString();
  S::setKo(interfaceKo);
  // The log file is readable and writable only by its owner.
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(errorLogPath()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A chosen path that is not on this computer is explained without a log.
  QFile::remove(errorLogPath());
  d->done(0);
  pickedPath = root.file(QStringLiteral("gone.zip"));
  shell->importFile();
  ASSERT_TRUE(waitUntil([&] {
    ScrimDialog* e = dialogNamed(QStringLiteral("errorDialog"));
    return e && e->findChild<QLabel*>(QStringLiteral("errorText"))->text() == S::importNoLocalPath();
  }));
  EXPECT_FALSE(QFile::exists(errorLogPath()));
}

TEST_F(Shell, EachStartUpFailureHasItsOwnDialogAndRetryOpensAgain) {
  struct Case {
    std::function<void()> fail;
    QString title;
    QString retry;
    QString body = {};  // what the message begins with, when it matters
  };
  // Ends each disk case's message: a newline, the untouched-disk text, a blank line and the
  // technical text.
  const QString untouched = u'\n' + S::wsDiskUntouched() + QStringLiteral("\n\ndisk I/O error");
  const std::vector<Case> cases = {
      {[] { throw WorkspaceLockedException(QStringLiteral("locked")); }, S::wsLockedTitle(), S::retry()},
      {[] { throw WorkspacePreserveFailedException(QStringLiteral("disk full")); }, S::wsPreserveFailedTitle(),
       S::wsRetryAfterFix()},
      {[] { throw std::runtime_error("disk I/O error"); }, S::wsOpenFailedTitle(), S::retry()},
      {[] { throw WorkspaceDiskException(DiskRefusal::Full, QStringLiteral("disk I/O error")); }, S::wsOpenFailedTitle(),
       S::retry(), S::wsDiskFullBody() + untouched},
      {[] { throw WorkspaceDiskException(DiskRefusal::NotWritable, QStringLiteral("disk I/O error")); },
       S::wsOpenFailedTitle(), S::retry(), S::wsNotWritableBody() + u'\n' + S::wsNotWritableHint() + untouched},
      {[] { throw WorkspaceDiskException(DiskRefusal::Failing, QStringLiteral("disk I/O error")); },
       S::wsOpenFailedTitle(), S::retry(), S::wsDiskFailingBody() + u'\n' + S::wsDiskFailingHint() + untouched},
  };
  for (const Case& c : cases) {
    std::atomic<int> calls{0};
    // Fails on the first call and succeeds on the second, so Retry must open the workspace and
    // calls ends at 2.
    services.workspace.openLocal = [&calls, fail = c.fail] {
      if (++calls == 1) fail();
      return openLocalWorkspace();
    };
    start();
    ASSERT_TRUE(waitForDialog(QStringLiteral("openFailureDialog"))) << c.title.toStdString();
    ScrimDialog* d = dialogNamed(QStringLiteral("openFailureDialog"));
    EXPECT_EQ(d->title(), c.title);
    // The dialog cannot be dismissed; only its actions close it.
    EXPECT_FALSE(d->isDismissible());
    EXPECT_FALSE(workspace().backup());
    EXPECT_TRUE(button("startLocal")->isVisible());
    if (!c.body.isEmpty()) EXPECT_EQ(d->message(), c.body);
    // Only the preserve failure offers to open the data folder. Doing so shows the workspace
    // folder and leaves the dialog open.
    if (c.title == S::wsPreserveFailedTitle()) {
      EXPECT_TRUE(d->message().endsWith(QStringLiteral("\n\ndisk full")));
      actionNamed(d, S::wsOpenDataFolder())->click();
      EXPECT_EQ(shownFolders, QStringList{ws()});
      EXPECT_FALSE(d->isFinished());
    }
    actionNamed(d, c.retry)->click();
    ASSERT_TRUE(waitForWorkspace()) << c.title.toStdString();
    EXPECT_EQ(calls.load(), 2);
    // Each case closes and discards its shell, so the next case starts a new one.
    shell->close();
    shell.reset();
    shownFolders.clear();
  }
}

TEST_F(Shell, CancellingTheStartUpDialogLeavesTheWindowEmpty) {
  // Every open fails, so Cancel leaves the window without a workspace.
  services.workspace.openLocal = []() -> ImportedBackup { throw WorkspaceLockedException(QStringLiteral("held")); };
  start();
  ASSERT_TRUE(waitForDialog(QStringLiteral("openFailureDialog")));
  actionNamed(dialogNamed(QStringLiteral("openFailureDialog")), S::cancel())->click();
  talvoren::test::pumpEvents(50);
  EXPECT_FALSE(workspace().backup());
  EXPECT_EQ(topBarLabel(), S::noBackupLoaded());
  shell->selectDestination(DesktopShell::CaseNotes);
  // With no workspace, Case Notes shows the empty page.
  EXPECT_EQ(shell->contentWidget()->objectName(), QStringLiteral("emptyPage"));
}

TEST_F(Shell, OnlyOneWorkspaceOperationRunsAtATime) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> opens{0};
  services.workspace.openLocal = [&opens, gate] {
    ++opens;
    // Blocks the open until the promise is set, holding the workspace busy.
    gate.wait();  // a slow or locked open
    return openLocalWorkspace();
  };
  start();
  ASSERT_TRUE(waitUntil([&] { return opens.load() == 1 && workspace().busy(); }));
  // Three more attempts while busy. None runs: opens stays 1, the picker is never asked and both
  // buttons are disabled.
  workspace().startLocal();
  shell->importFile();
  button("openFile")->click();
  talvoren::test::pumpEvents(50);
  EXPECT_EQ(opens.load(), 1);
  EXPECT_EQ(picks, 0);
  EXPECT_FALSE(button("openFile")->isEnabled());
  EXPECT_FALSE(button("receive")->isEnabled());
  release.set_value();
  ASSERT_TRUE(waitForWorkspace());
  EXPECT_TRUE(button("openFile")->isEnabled());
  // Still 1 after the release, so the refused attempts were not queued.
  EXPECT_EQ(opens.load(), 1);
}

TEST_F(Shell, ReopeningAroundAnActionClosesTheDatabaseFirstAndReportsAfterTheReopen) {
  start();
  ASSERT_TRUE(waitForWorkspace());
  auto before = workspace().backup()->db;
  std::atomic<bool> closedDuringAction{false};
  std::exception_ptr reported;
  bool done = false;
  shell->selectDestination(DesktopShell::Settings);
  // While closed for the action, the page the action came from stays.
  std::vector<int> pagesWhileClosed;
  // Notes the page each time the workspace reports a change with no backup open.
  QObject::connect(shell.get(), &DesktopShell::workspaceChanged, shell.get(), [&] {
    if (!workspace().backup()) pagesWhileClosed.push_back(shell->index());
  });
  // Closes the database, runs the first callback, opens the workspace again and then hands the
  // thrown exception to the second callback.
  workspace().reopenWorkspaceAfter(
      [&] {
        closedDuringAction = before->isClosed();
        throw std::runtime_error("restore failed");
      },
      [&](std::exception_ptr e) {
        reported = e;
        done = true;
      });
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_TRUE(closedDuringAction.load());
  ASSERT_TRUE(workspace().backup());
  // A new database object after reopening.
  EXPECT_NE(workspace().backup()->db, before);
  EXPECT_EQ(shell->index(), DesktopShell::Dashboard);
  EXPECT_TRUE(reported);
  // One change with no backup open, while Settings was still shown.
  EXPECT_EQ(pagesWhileClosed, std::vector<int>{DesktopShell::Settings});
}

TEST_F(Shell, NavigationKeepsTheOpenedSessionAndTheWayBack) {
  start();
  ASSERT_TRUE(waitForWorkspace());
  const QString keyBefore = shell->viewKey(DesktopShell::Records);
  shell->openSession(QStringLiteral("s1"), QStringLiteral("c1"));
  EXPECT_EQ(shell->index(), DesktopShell::Records);
  // Opening a session changes the Records view key.
  EXPECT_NE(shell->viewKey(DesktopShell::Records), keyBefore);
  EXPECT_EQ(shell->fromClientId(), QStringLiteral("c1"));
  // Goes to Case Notes with the client and its sessions section pending, and clears the client the
  // session came from.
  shell->backToClient();
  EXPECT_EQ(shell->index(), DesktopShell::CaseNotes);
  EXPECT_EQ(shell->pendingClientId(), QStringLiteral("c1"));
  EXPECT_EQ(shell->pendingSection(), DesktopShell::kChartSessionsSection);
  EXPECT_FALSE(shell->fromClientId());
  // The pending client is taken up shortly after.
  EXPECT_TRUE(waitUntil([&] { return !shell->pendingClientId(); }));
  shell->selectDestination(DesktopShell::Records);
  // Records still holds s1 when selected again from the rail.
  EXPECT_EQ(shell->openSessionId(), QStringLiteral("s1"));
  EXPECT_FALSE(shell->fromClientId());
  const QString caseKey = shell->viewKey(DesktopShell::CaseNotes);
  // A merged note changes the Case Notes view key.
  shell->noteMerged();
  EXPECT_NE(shell->viewKey(DesktopShell::CaseNotes), caseKey);
}

TEST_F(Shell, WindowIsPaintedWithTheThemeInBothBrightnessesAndLanguages) {
  const QString outDir = qEnvironmentVariable("TALVOREN_SCREENSHOTS");
  start();
  ASSERT_TRUE(waitForWorkspace());
  // A fixed size, so the sampled points fall on the rail and the page.
  shell->resize(1280, 800);
  for (bool dark : {false, true}) {
    for (double scale : {1.0, 1.25}) {
      AppTheme::instance().apply(*qApp, dark ? Brightness::dark : Brightness::light, scale);
      talvoren::test::pumpEvents(30);
      const QImage shot = shell->grab().toImage();
      const Theme& theme = AppTheme::instance().theme();
      const QRect railRect = shell->rail()->geometry();
      // A point near the rail's lower left corner shows the theme's surfaceContainerLow.
      EXPECT_EQ(shot.pixelColor(railRect.left() + 4, railRect.bottom() - 10).rgb(), theme.scheme.surfaceContainerLow.rgb())
          << "rail, dark " << dark;
      // A point 10 pixels in from the content's lower right corner, mapped into window
      // coordinates.
      const QPoint inContent = shell->contentWidget()->mapTo(shell.get(), QPoint(shell->contentWidget()->width() - 10,
                                                                                 shell->contentWidget()->height() - 10));
      EXPECT_EQ(shot.pixelColor(inContent).rgb(), theme.scheme.surfaceContainerLowest.rgb()) << "page, dark " << dark;
      if (!outDir.isEmpty())
        shot.save(QDir(outDir).filePath(QStringLiteral("shell_%1_%2_en.png").arg(dark ? "dark" : "light").arg(scale)));
    }
  }
  // The light theme at scale 1 is restored before the Korean part.
  AppTheme::instance().apply(*qApp, Brightness::light, 1.0);
  shell->close();
  shell.reset();

  // In Korean every text of the window is Korean.
  S::setKo(true);
  start();
  ASSERT_TRUE(waitForWorkspace());
  EXPECT_EQ(topBarLabel(), QStringLiteral("이 PC 작업공간"));
  EXPECT_EQ(button("openFile")->text(), QStringLiteral("파일에서 열기"));
  EXPECT_EQ(shell->rail()->destinations().at(1).label, QStringLiteral("상담 일지"));
  if (!outDir.isEmpty()) shell->grab().save(QDir(outDir).filePath(QStringLiteral("shell_light_1_ko.png")));
}

TEST_F(Shell, AnOpenThatFinishesWhileTheWindowClosesIsNotAdoptedAndItsDatabaseIsClosed) {
  services.workspace.autoBackup = [](std::shared_ptr<AppDatabase>, QString) {};
  talvoren::test::PhoneBackupBuilder phone(root.file(QStringLiteral("phone")));
  pickedPath = phone.write(root.file(QStringLiteral("p.zip")));
  std::promise<void> releaseImport;
  std::shared_future<void> importGate = releaseImport.get_future().share();
  std::shared_ptr<AppDatabase> importedDb;
  std::mutex importedMutex;
  // Waits on the gate, opens the backup, then stores its database under the mutex, since the test
  // reads it in its wait.
  services.workspace.importBackup = [&, importGate](const QString& path) {
    importGate.wait();
    ImportedBackup b = talvoren::importBackup(path);
    std::lock_guard lock(importedMutex);
    importedDb = b.db;
    return b;
  };
  start();
  ASSERT_TRUE(waitForWorkspace());
  auto localDb = workspace().backup()->db;

  // Another user of the local database keeps the exit's checkpoint waiting.
  std::promise<void> releaseLocal;
  std::shared_future<void> localGate = releaseLocal.get_future().share();
  std::atomic<bool> holding{false};
  // Holds a transaction on the local database until released, which keeps the exit's checkpoint
  // waiting.
  std::thread holder([&, localGate] {
    localDb->transaction([&] {
      holding = true;
      localGate.wait();
    });
  });
  ASSERT_TRUE(waitUntil([&] { return holding.load(); }));

  shell->importFile();
  ASSERT_TRUE(workspace().busy());
  // Closes while the import is still running; the window stays up.
  shell->close();
  EXPECT_TRUE(shell->isVisible());  // still writing the log back
  // Lets the import finish while the window is closing.
  releaseImport.set_value();
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(importedMutex);
    return importedDb && !workspace().busy();
  }));
  talvoren::test::pumpEvents(30);
  // The local workspace stays; the finished import is not adopted and opens no dialog.
  EXPECT_TRUE(workspace().backup() && workspace().backup()->isLocal()) << "a workspace was adopted by a closing window";
  EXPECT_TRUE(openDialogs().isEmpty());

  // Ends the transaction, so the window can finish closing and both databases are closed.
  releaseLocal.set_value();
  holder.join();
  ASSERT_TRUE(waitUntil([&] { return !shell->isVisible(); }));
  EXPECT_TRUE(localDb->isClosed());
  EXPECT_TRUE(waitUntil([&] { return importedDb->isClosed(); })) << "the window closed with a database left open";
}

TEST_F(Shell, TheWordmarkFollowsTheTextScale) {
  start();
  auto* wordmark = shell->findChild<QLabel*>(QStringLiteral("wordmark"));
  ASSERT_TRUE(wordmark);
  const int atOne = wordmark->font().pixelSize();
  for (double scale : {1.12, 1.25, 1.0}) {
    AppTheme::instance().apply(*qApp, Brightness::light, scale);
    // With atOne 20, scale 1.12 gives lround(22.4) = 22 and scale 1.25 gives 25.
    EXPECT_EQ(wordmark->font().pixelSize(), std::lround(atOne * scale)) << scale;
    // The label's height follows its size hint at each scale.
    EXPECT_EQ(wordmark->height(), wordmark->sizeHint().height()) << scale;
  }
}

TEST_F(Shell, TheEmptyPageTakesAThemeChangeInPlace) {
  services.workspace.openLocal = []() -> ImportedBackup { throw WorkspaceLockedException(QStringLiteral("held")); };
  start();
  ASSERT_TRUE(waitForDialog(QStringLiteral("openFailureDialog")));
  actionNamed(dialogNamed(QStringLiteral("openFailureDialog")), S::cancel())->click();
  shell->selectDestination(DesktopShell::CaseNotes);
  QWidget* page = shell->contentWidget();
  ASSERT_EQ(page->objectName(), QStringLiteral("emptyPage"));
  // The strongest pixel of the inbox icon is drawn in the tertiary ink.
  auto iconInk = [page] {
    for (QLabel* label : page->findChildren<QLabel*>()) {
      if (label->pixmap().isNull()) continue;
      const QImage image = label->pixmap().toImage();
      QColor best(Qt::transparent);
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
          if (image.pixelColor(x, y).alpha() > best.alpha()) best = image.pixelColor(x, y);
      return best.rgb();
    }
    return QColor(Qt::transparent).rgb();
  };
  EXPECT_EQ(iconInk(), buildTheme(Brightness::light).colors.tertiaryInk.rgb());
  AppTheme::instance().apply(*qApp, Brightness::dark, 1.0);
  // The same widget stays after the theme change, and its icon is redrawn in the new ink.
  EXPECT_EQ(shell->contentWidget(), page);  // refreshed, not rebuilt
  EXPECT_EQ(iconInk(), buildTheme(Brightness::dark).colors.tertiaryInk.rgb());
  AppTheme::instance().apply(*qApp, Brightness::light, 1.0);
}

TEST_F(Shell, AnOpenedPhoneBackupListsItsSessionsInRecords) {
  start();
  ASSERT_TRUE(waitForWorkspace());
  ASSERT_TRUE(openPhoneBackup());
  shell->selectDestination(DesktopShell::Records);
  SessionsView* view = records();
  ASSERT_TRUE(view);
  ASSERT_TRUE(waitUntil([&] { return view->listLoaded(); }));
  QStringList ids;
  for (const SessionRow& row : view->sessions()) ids << row.id;
  // Newest first, and the session still recording is left out.
  EXPECT_EQ(ids, (QStringList{"ps2", "ps1"}));
  EXPECT_EQ(view->sessions().front().name, QStringLiteral("Session ps2"));
  EXPECT_EQ(view->sessions().front().clientName, QStringLiteral("Phone Client"));
  EXPECT_FALSE(backBar()->isVisible());
}

TEST_F(Shell, APhoneBackupSessionPlaysAndSavesItsRecordingFromRecords) {
  // Uses the "null" media engine for playback.
  ASSERT_NO_THROW(MediaEngine::ensureInitialized(QStringLiteral("null")));
  start();
  ASSERT_TRUE(waitForWorkspace());
  ASSERT_TRUE(openPhoneBackup());
  playInRecords(QStringLiteral("ps1"));
  // playInRecords's fatal assertions return only from the helper, so the test stops here if any of
  // them failed.
  if (HasFatalFailure()) return;
  auto* save = records()->pane()->findChild<QPushButton*>(QStringLiteral("recordingButton"));
  ASSERT_TRUE(save);
  save->click();
  SnackBarHost* snacks = SnackBarHost::of(shell.get());
  ASSERT_TRUE(waitUntil([&] { return snacks->currentText() == S::recordingSaved(); })) << snacks->currentText().toStdString();

  // Client name, the local start date as yyyyMMdd, then "_1".
  const QString base = QStringLiteral("Phone Client_") +
                       phoneStarts[QStringLiteral("ps1")].toLocalTime().toString(QStringLiteral("yyyyMMdd")) +
                       QStringLiteral("_1");
  ASSERT_EQ(wavBaseNames, QStringList{base});
  QByteArray audio;
  for (const QByteArray& chunk : phonePcm[QStringLiteral("ps1")]) audio += chunk;
  QFile saved(root.file(QStringLiteral("saved/") + base + QStringLiteral(".wav")));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // The saved file is a 16 kHz mono WAV header followed by the session's chunks in order.
  EXPECT_TRUE(saved.readAll() == RecordingExporter::wavHeader(audio.size(), 16000, 1) + audio);
}

TEST_F(Shell, RecordsOffersTheWayBackOnlyToTheClientThatOpenedTheSession) {
  start();
  ASSERT_TRUE(waitForWorkspace());
  shell->selectDestination(DesktopShell::Records);
  ASSERT_TRUE(records());
  EXPECT_FALSE(backBar()->isVisible());

  // Opened without a client, Records shows no way back.
  shell->openSession(QStringLiteral("s1"), std::nullopt);
  ASSERT_TRUE(records());
  EXPECT_EQ(records()->selectedId(), QStringLiteral("s1"));
  EXPECT_FALSE(backBar()->isVisible());

  shell->selectDestination(DesktopShell::CaseNotes);
  // Opened from a client, Records shows the bar leading back to that client's sessions.
  shell->openSession(QStringLiteral("s1"), QStringLiteral("c1"));
  ASSERT_TRUE(records());
  ASSERT_TRUE(backBar()->isVisible());
  EXPECT_EQ(backBar()->text(), S::backToSessions());
  backBar()->click();
  EXPECT_EQ(shell->index(), DesktopShell::CaseNotes);
  EXPECT_EQ(shell->pendingClientId(), QStringLiteral("c1"));
  EXPECT_EQ(shell->pendingSection(), DesktopShell::kChartSessionsSection);

  // Shown again from the rail, the same view stays, without the way back.
  shell->openSession(QStringLiteral("s1"), QStringLiteral("c1"));
  SessionsView* view = records();
  ASSERT_TRUE(view);
  ASSERT_TRUE(backBar()->isVisible());
  // Selected again from the rail, the same view stays with its selection and without the bar.
  shell->selectDestination(DesktopShell::Records);
  EXPECT_EQ(records(), view);
  EXPECT_FALSE(backBar()->isVisible());
  EXPECT_EQ(records()->selectedId(), QStringLiteral("s1"));
}

// The workspace's search outlives the Records view; a view built again
// numbers its keys from the start, and its answers must still be shown.
TEST_F(Shell, RecordsBuiltAgainAnswersItsSearches) {
  ASSERT_TRUE(startWithLocalWorkspace());
  const QString kim = workspace().dao()->createClient(std::nullopt, QStringLiteral("Kim Minji"));
  const struct {
    const char* id;
    const char* line;
  } sessions[] = {{"s1", "the lighthouse at night"}, {"s2", "a walk in the garden"}};
  for (const auto& s : sessions) {
    addCompletedSession(QString::fromLatin1(s.id), kim, QString::fromLatin1(s.id));
    // One segment each, so each word matches a single session.
    workspace().dao()->replaceSegments(QString::fromLatin1(s.id),
                                       {SegmentInput{QStringLiteral("client"), 0, 1000, QString::fromLatin1(s.line)}});
  }
  auto searchFor = [&](const QString& word) {
    SessionsView* view = records();
    if (!view || !waitUntil([&] { return view->listLoaded(); })) return QStringList{QStringLiteral("<no list>")};
    // A key at a time, as typed.
    for (qsizetype n = 1; n <= word.size(); ++n) view->searchField()->setText(word.left(n));
    // Its result is not checked; a timeout shows up in the comparison of ids.
    waitUntil([&] { return view->sessions().size() == 1; });
    QStringList ids;
    for (const SessionRow& row : view->sessions()) ids << row.id;
    return ids;
  };
  // Three visits with the Dashboard in between, alternating the word and the expected session.
  for (int visit = 0; visit < 3; ++visit) {
    SCOPED_TRACE(visit);
    shell->selectDestination(DesktopShell::Records);
    EXPECT_EQ(searchFor(visit % 2 ? QStringLiteral("garden") : QStringLiteral("lighthouse")),
              QStringList{visit % 2 ? QStringLiteral("s2") : QStringLiteral("s1")});
    shell->selectDestination(DesktopShell::Dashboard);
  }
}

TEST_F(Shell, NoPlaybackCopyOutlivesTheWindow) {
  ASSERT_NO_THROW(MediaEngine::ensureInitialized(QStringLiteral("null")));
  start();
  ASSERT_TRUE(waitForWorkspace());
  ASSERT_TRUE(openPhoneBackup());
  playInRecords(QStringLiteral("ps1"));
  if (HasFatalFailure()) return;
  shell->close();
  ASSERT_TRUE(waitUntil([&] { return !shell->isVisible(); }));
  // Closing the window leaves no file in the playback folder.
  const QStringList left = talvoren::test::filesBelow(RecordingExporter::playbackFolder());
  EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
}

TEST_F(Shell, AnotherWorkspaceEmptiesThePlaybackCache) {
  ASSERT_NO_THROW(MediaEngine::ensureInitialized(QStringLiteral("null")));
  start();
  ASSERT_TRUE(waitForWorkspace());
  ASSERT_TRUE(openPhoneBackup());
  playInRecords(QStringLiteral("ps2"));
  if (HasFatalFailure()) return;
  // Closing the backup and returning to the local workspace empties the playback folder.
  workspace().closeImported();
  ASSERT_TRUE(waitUntil([&] { return workspace().backup() && workspace().backup()->isLocal() && !workspace().busy(); }));
  EXPECT_TRUE(waitUntil([] { return talvoren::test::filesBelow(RecordingExporter::playbackFolder()).isEmpty(); }))
      << talvoren::test::filesBelow(RecordingExporter::playbackFolder()).join(u' ').toStdString();
}

// --- the first window ---------------------------------------------------------

TEST_F(Shell, TheFirstWindowTakesNoMoreThanTheScreensRoom) {
  // The default locale is saved here and set back once the app is gone.
  const QLocale savedLocale;
  {
    // The real app with the fixture's services; the inner scope ends its life before the locale is
    // restored.
    CasewickApp root(*qApp, services);
    QPointer<DesktopShell> window = root.shell();
    ASSERT_TRUE(window);
    const QSize usual = window->size();
    const QSize room = window->screen()->availableGeometry().size();
    // The check below means something only if the usual size exceeds the screen's available room.
    ASSERT_TRUE(usual.width() > room.width() || usual.height() > room.height())
        << "the test screen has room for the usual size";
    root.show();
    talvoren::test::pumpEvents(50);
    // Within the room, or at the window's own minimum where the room is less.
    const QSize least = window->minimumSize();
    // Width at most the larger of the room and the window's minimum.
    EXPECT_LE(window->width(), std::max(room.width(), least.width()));
    EXPECT_LE(window->height(), std::max(room.height(), least.height()));
    // It deletes itself once closed.
    window->close();
    // The window deletes itself once closed, so the QPointer becomes null.
    waitUntil([&] { return window.isNull(); }, 5000);
  }
  QLocale::setDefault(savedLocale);
}
