/*
 * Tests WorkspaceController by swapping single entries of its Services for lambdas that block at a
 * Gate, throw, or hand back an unreadable database, then driving it through startLocal,
 * autoOpenLocal, openBackupFile, closeImported, reopenWorkspaceAfter, shutDown and exitNow. The
 * Controller fixture builds the controller in start(), records each signal it emits into vectors,
 * and polls busy() and backup() with waitUntil, since opens and imports finish on other threads.
 * Services must be edited before start() hands them to the controller. Each test ends through
 * exitNow in TearDown or its own loop, so every database it opened is closed.
 */
#include "screens/shell/workspace_controller.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <future>
#include <mutex>

#include "core/clock.h"
#include "data/workspace/backup_import.h"
#include "data/workspace/error_log.h"
#include "db/async.h"
#include "platform/app_paths.h"
#include "support/event_wait.h"
#include "support/phone_backup_builder.h"
#include "support/test_support.h"
#include "texts/app_strings.h"

using namespace talvoren;
using talvoren::test::TempDir;
using talvoren::test::waitUntil;
using Change = WorkspaceController::Change;

namespace {

// A gate a worker waits at until the test opens it.
struct Gate {
  // open() may be called only once, because a second set_value on the promise throws
  // std::future_error. The shared_future lets any number of threads wait on it from the const
  // wait().
  std::promise<void> release;
  std::shared_future<void> opened = release.get_future().share();
  void open() { release.set_value(); }
  void wait() const { opened.wait(); }
};

// SQLite keeps its write-ahead log beside the database as path plus "-wal". QFileInfo::size gives
// 0 for a missing file, so a missing log and an empty one read alike. path() is dereferenced
// without a check.
qint64 walSize(const std::shared_ptr<AppDatabase>& db) {
  return QFileInfo(*db->path() + QStringLiteral("-wal")).size();
}

// Writes until the write-ahead log holds something, so that only a later
// checkpoint can empty it again.
bool fillLog(LibraryDao& dao) {
  // Gives up after ten inserts and returns false. Every caller asserts on the result, so a log
  // that never grows fails the test here, not in a later wait.
  for (int i = 0; i < 10; ++i) {
    dao.createClient(std::nullopt, QStringLiteral("Kim %1").arg(i));
    if (walSize(dao.db()) > 0) return true;
  }
  return false;
}

// Each test gets a fresh TempDir root, so workspaces, backups and the error log from one test
// never reach another.
class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs before any controller exists, so the local workspace and support folders the controller
    // makes all land under root. AppPaths::resetRoots in TearDown undoes it.
    talvoren::test::pointFoldersAt(root);
    QDir().mkpath(root.file(QStringLiteral("tmp")));
    // Clock sleeps return at once, so waits inside the controller cost no time. Clock::reset in
    // TearDown restores them.
    Clock::setSleep([](int) {});
    S::setKo(false);
    services = WorkspaceController::Services::standard();
    // The automatic backup's own behaviour is tested with it; here only its calls count.
    services.autoBackup = [this](std::shared_ptr<AppDatabase>, QString) { ++backups; };
  }
  // exitNow runs before the controller is destroyed so its database is closed first. pumpEvents
  // then lets work already queued for the test thread finish before the Clock and folders are
  // reset.
  void TearDown() override {
    if (controller) {
      controller->exitNow();
      controller.reset();
    }
    talvoren::test::pumpEvents(20);
    S::setKo(false);
    Clock::reset();
    AppPaths::resetRoots();
  }

  // setActive(true) comes before the connections, so anything it emits is not recorded. Every
  // connection uses the controller as its context object, so the lambdas are dropped when the
  // controller is destroyed.
  WorkspaceController& start() {
    controller = std::make_unique<WorkspaceController>(services);
    controller->setActive(true);
    WorkspaceController* c = controller.get();
    QObject::connect(c, &WorkspaceController::workspaceChanged, c,
                     [this](Change change) { changes.push_back(change); });
    QObject::connect(c, &WorkspaceController::busyChanged, c, [this](bool busy) { busyStates.push_back(busy); });
    QObject::connect(c, &WorkspaceController::openFailed, c,
                     [this](std::exception_ptr e) { openFailures.push_back(e); });
    QObject::connect(c, &WorkspaceController::flowFailed, c,
                     [this](const QString& shown, const QString& error, const QString& context) {
                       // The technical error and the step go to flowFailures as a pair, and the
                       // user's text goes to shownFailures, so each index in one matches the same
                       // index in the other.
                       flowFailures.push_back({error, context});
                       shownFailures.push_back(shown);
                     });
    QObject::connect(c, &WorkspaceController::healedNotice, c,
                     [this](const ImportedBackup& b) { notices.push_back(b); });
    return *controller;
  }
  bool waitIdle() {
    return waitUntil([this] { return !controller->busy(); });
  }
  // backup() may already point at the local workspace while the controller is still busy, so all
  // three conditions are needed before the workspace counts as ready.
  bool waitForLocal() {
    return waitUntil([this] { return controller->backup() && controller->backup()->isLocal() && !controller->busy(); });
  }
  QString phoneZip() {
    talvoren::test::PhoneBackupBuilder phone(root.file(QStringLiteral("phone")));
    // The single client gives the imported workspace exactly one client, which the adoption test
    // checks through dao()->clients().
    phone.clients.push_back(talvoren::test::phoneClient(QStringLiteral("pc1"), QStringLiteral("Phone Client")));
    return phone.write(root.file(QStringLiteral("phone_backup.zip")));
  }
  // A workspace whose database file is not a database: its first statement fails.
  ImportedBackup unreadable(const QString& id) {
    // 8192 bytes of 'x' let openAt succeed, because the failure only shows when the first
    // statement runs. The id decides which flow the result stands for: kLocalId for startLocal,
    // the picked path for openBackupFile.
    const QString path = root.file(QStringLiteral("unreadable.db"));
    talvoren::test::writeAll(path, QByteArray(8192, 'x'));
    ImportedBackup b;
    b.db = AppDatabase::openAt(path, QStringLiteral("whatever"));
    b.dir = root.path();
    b.id = id;
    return b;
  }

  TempDir root;
  WorkspaceController::Services services;
  std::unique_ptr<WorkspaceController> controller;
  std::atomic<int> backups{0};
  std::vector<Change> changes;
  std::vector<bool> busyStates;
  std::vector<std::exception_ptr> openFailures;
  std::vector<std::pair<QString, QString>> flowFailures;
  QStringList shownFailures;  // what the user is told of each
  std::vector<ImportedBackup> notices;
};

}  // namespace

// ---- adoption ----

TEST_F(Controller, TheNewWorkspaceIsAdoptedOnlyOnceItsDatabaseAnsweredAndThenThePreviousCloses) {
  // Blocks the imported database's thread so the test can watch the controller while it waits for
  // the first answer, then release it and watch the switch.
  const QString zip = phoneZip();
  Gate firstStatement;
  std::mutex mutex;
  std::shared_ptr<AppDatabase> importedDb;
  services.importBackup = [&](const QString& path) {
    ImportedBackup b = talvoren::importBackup(path);
    // Work queued before the first statement keeps it waiting on the database thread.
    b.db->thread().post([&firstStatement] { firstStatement.wait(); });
    // The service runs off the test thread, while waitUntil reads importedDb, so both sides take
    // the mutex.
    std::lock_guard lock(mutex);
    importedDb = b.db;
    return b;
  };
  start();
  controller->startLocal();
  ASSERT_TRUE(waitForLocal());
  auto localDb = controller->backup()->db;
  EXPECT_EQ(controller->dao()->db(), localDb);
  // Waits for exactly one backup here, which is the baseline the final check compares against.
  ASSERT_TRUE(waitUntil([&] { return backups.load() == 1; }));  // the local adoption backs up

  controller->openBackupFile(zip);
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(mutex);
    return importedDb != nullptr;
  }));
  // Gives the controller time to switch too early if it would. It must stay busy and keep the
  // local workspace open while the first statement is held.
  talvoren::test::pumpEvents(50);
  EXPECT_TRUE(controller->busy());
  EXPECT_EQ(controller->backup()->db, localDb) << "switched before the new database answered";
  EXPECT_FALSE(localDb->isClosed());

  // Once the held statement is released, the imported database answers. Only then is it adopted
  // and the local database closed.
  firstStatement.open();
  ASSERT_TRUE(waitIdle());
  ASSERT_TRUE(controller->backup());
  EXPECT_EQ(controller->backup()->db, importedDb);
  EXPECT_EQ(controller->backup()->id, zip);
  EXPECT_EQ(controller->dao()->db(), importedDb);
  EXPECT_EQ(controller->dao()->clients().size(), 1u);
  EXPECT_TRUE(waitUntil([&] { return localDb->isClosed(); }));
  // Switching files yields two Adopted changes and no Closed, unlike closeImported, which reports
  // Closed before its adoption.
  EXPECT_EQ(changes, (std::vector<Change>{Change::Adopted, Change::Adopted}));
  talvoren::test::pumpEvents(50);
  EXPECT_EQ(backups.load(), 1) << "an opened backup file is never backed up";
  EXPECT_TRUE(flowFailures.empty());
  EXPECT_TRUE(notices.empty());
}

TEST_F(Controller, AFailedOpenOrFirstStatementKeepsThePreviousWorkspaceAndIsReportedWithItsStep) {
  const QString zip = root.file(QStringLiteral("picked.zip"));
  struct Case {
    const char* name;
    std::function<ImportedBackup()> secondLocalOpen;       // for startLocal
    std::function<ImportedBackup(const QString&)> import;  // for openBackupFile
    QString context;
    QString shown;
  };
  // Each case fills exactly one of secondLocalOpen, which drives startLocal, or import, which
  // drives openBackupFile. Only the openBackupFile contexts carry the picked path in parentheses.
  const std::vector<Case> cases = {
      {"start on PC, the open throws",
       []() -> ImportedBackup { throw WorkspaceLockedException(QStringLiteral("held by another run")); }, nullptr,
       QStringLiteral("Start on PC: opening the local workspace"), S::wsLockedBody()},
      {"start on PC, the first statement fails", [this] { return unreadable(ImportedBackup::kLocalId); }, nullptr,
       QStringLiteral("Start on PC: opening the local workspace"), S::wsOpenFailedBody()},
      {"open file, the unpacking fails", nullptr,
       [](const QString&) -> ImportedBackup { throw std::runtime_error("not a zip"); },
       QStringLiteral("Open file: unpacking the backup (") + zip + u')', S::errDetailsInLog()},
      {"open file, no database in it", nullptr,
       [](const QString&) -> ImportedBackup { throw BackupFormatError(S::errBackupNoDb()); },
       QStringLiteral("Open file: unpacking the backup (") + zip + u')', S::errBackupNoDb()},
      {"open file, the first statement fails", nullptr, [this](const QString& path) { return unreadable(path); },
       QStringLiteral("Open file: reading the backup's database (") + zip + u')', S::errDetailsInLog()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int localOpens = 0;
    // The first call comes from autoOpenLocal and opens normally. The second, from startLocal,
    // runs the case's failure. c and localOpens outlive the controller, which is torn down at the
    // end of each pass.
    services.openLocal = [&localOpens, &c] {
      if (++localOpens == 2 && c.secondLocalOpen) return c.secondLocalOpen();
      return openLocalWorkspace();
    };
    // Cases without import leave importBackup as the previous case set it; they never call
    // openBackupFile, so it does not matter.
    if (c.import) services.importBackup = c.import;
    changes.clear();
    flowFailures.clear();
    shownFailures.clear();
    openFailures.clear();
    start();
    controller->autoOpenLocal();
    ASSERT_TRUE(waitForLocal());
    auto localDb = controller->backup()->db;

    // Either call goes to the failing step, since the workspace from autoOpenLocal is already
    // adopted.
    if (c.secondLocalOpen)
      controller->startLocal();
    else
      controller->openBackupFile(zip);
    // The failure signal can arrive before busy clears, so the test waits for both.
    ASSERT_TRUE(waitUntil([&] { return !flowFailures.empty() && !controller->busy(); }));
    EXPECT_EQ(controller->backup()->db, localDb);
    EXPECT_EQ(controller->dao()->db(), localDb);
    // The kept workspace must still answer statements, not merely stay referenced.
    EXPECT_NO_THROW(localDb->select(QStringLiteral("SELECT count(*) FROM clients;")));
    EXPECT_EQ(changes.size(), 1u) << "only the first adoption";
    ASSERT_EQ(flowFailures.size(), 1u);
    EXPECT_FALSE(flowFailures[0].first.isEmpty());
    EXPECT_EQ(flowFailures[0].second, c.context);
    // The user is told in the program's own words; the technical text and
    // the step are for the log.
    ASSERT_EQ(shownFailures.size(), 1);
    // As the table shows, a lock maps to wsLockedBody, an unreadable local database to
    // wsOpenFailedBody, a BackupFormatError keeps its own message, and the rest get
    // errDetailsInLog.
    EXPECT_EQ(shownFailures[0], c.shown);
    EXPECT_TRUE(openFailures.empty()) << "the start-up dialog is only for the start-up open";

    // Each case ends with its own controller, so the next start() makes a new one and the counter
    // in openLocal starts from zero.
    controller->exitNow();
    controller.reset();
  }
}

TEST_F(Controller, AHealedWorkspaceBringsItsNoticeWithEveryAdoption) {
  // Every open is marked healed, so each adoption, including the reopen after closeImported, must
  // emit healedNotice.
  services.openLocal = [] {
    ImportedBackup b = openLocalWorkspace();
    b.healed = true;
    b.notice = QStringLiteral("the newest files were kept in backups");
    return b;
  };
  start();
  controller->autoOpenLocal();
  ASSERT_TRUE(waitForLocal());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].notice, QStringLiteral("the newest files were kept in backups"));
  EXPECT_EQ(notices[0].db, controller->backup()->db);

  auto first = controller->backup()->db;
  controller->closeImported();  // back to the local workspace: a new adoption
  // The reopen yields a new AppDatabase, so the wait looks for one different from the first, not
  // just for a backup.
  ASSERT_TRUE(
      waitUntil([&] { return controller->backup() && controller->backup()->db != first && !controller->busy(); }));
  EXPECT_EQ(notices.size(), 2u);
  EXPECT_EQ(changes, (std::vector<Change>{Change::Adopted, Change::Closed, Change::Adopted}));
}

// ---- the start-up open ----

TEST_F(Controller, TheStartUpOpenReportsItsFailureForTheRetryDialogWithoutALog) {
  // Only the first open throws, so the retry succeeds.
  int opens = 0;
  services.openLocal = [&opens] {
    if (++opens == 1) throw WorkspaceLockedException(QStringLiteral("held"));
    return openLocalWorkspace();
  };
  start();
  controller->autoOpenLocal();
  ASSERT_TRUE(waitUntil([&] { return !openFailures.empty() && !controller->busy(); }));
  EXPECT_THROW(std::rethrow_exception(openFailures[0]), WorkspaceLockedException);
  EXPECT_TRUE(flowFailures.empty());
  // The start-up open reports through openFailures and writes no error log, unlike the flow
  // failures above.
  EXPECT_FALSE(QFile::exists(errorLogPath()));
  EXPECT_FALSE(controller->backup());

  controller->autoOpenLocal();  // the retry
  ASSERT_TRUE(waitForLocal());
  controller->autoOpenLocal();  // a retry once a workspace is open does nothing
  talvoren::test::pumpEvents(50);
  // Two opens: the failing one and the retry. The third call saw an open workspace and did not
  // open again.
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(openFailures.size(), 1u);
}

TEST_F(Controller, AnOpenThatFinishesAfterTheWindowWentInactiveIsClosedNotAdopted) {
  // The open blocks at the gate so the window can go inactive while it is still running.
  Gate gate;
  std::mutex mutex;
  std::shared_ptr<AppDatabase> opened;
  bool failNext = false;
  services.openLocal = [&] {
    gate.wait();
    if (failNext) throw WorkspaceLockedException(QStringLiteral("held"));
    ImportedBackup b = openLocalWorkspace();
    std::lock_guard lock(mutex);
    opened = b.db;
    return b;
  };
  start();
  controller->startLocal();
  ASSERT_TRUE(controller->busy());
  controller->setActive(false);
  // The open finishes only after the controller is inactive, so its result must be closed instead
  // of adopted.
  gate.open();
  ASSERT_TRUE(waitIdle());
  talvoren::test::pumpEvents(30);
  EXPECT_FALSE(controller->backup());
  EXPECT_FALSE(controller->dao());
  EXPECT_TRUE(changes.empty());
  EXPECT_TRUE(flowFailures.empty());
  {
    std::lock_guard lock(mutex);
    ASSERT_TRUE(opened);
  }
  // The database was opened and then closed, and no backup ran for it.
  EXPECT_TRUE(waitUntil([&] { return opened->isClosed(); })) << "a database was left open";
  EXPECT_EQ(backups.load(), 0);

  // Inactive, the start-up open does not start, and a failure it meets is not shown.
  controller->autoOpenLocal();
  // Inactive, autoOpenLocal leaves the controller idle.
  EXPECT_FALSE(controller->busy());
  // The gate is already open, so the next open throws at once. Going inactive right after the
  // start means the failure arrives while inactive and must not reach openFailures.
  failNext = true;
  controller->setActive(true);
  controller->autoOpenLocal();
  controller->setActive(false);
  ASSERT_TRUE(waitIdle());
  EXPECT_TRUE(openFailures.empty());
}

// ---- one operation at a time ----

TEST_F(Controller, OnlyOneOperationRunsAtATimeAndAReopenWhileBusyIsRefused) {
  // The first open blocks at the gate, so every call made while it waits finds the controller
  // busy.
  Gate gate;
  std::atomic<int> opens{0};
  std::atomic<int> imports{0};
  services.openLocal = [&opens, &gate] {
    ++opens;
    gate.wait();  // a slow or locked open
    return openLocalWorkspace();
  };
  services.importBackup = [&imports](const QString& path) {
    ++imports;
    return talvoren::importBackup(path);
  };
  const QString zip = phoneZip();
  start();
  controller->startLocal();
  // Waiting until the open is inside openLocal makes sure it has really started before the other
  // calls are tried.
  ASSERT_TRUE(waitUntil([&] { return opens.load() == 1; }));
  controller->startLocal();
  controller->autoOpenLocal();
  controller->openBackupFile(zip);
  controller->closeImported();
  EXPECT_FALSE(controller->beginOperation());
  bool actionRan = false;
  std::exception_ptr refused;
  int finishedCalls = 0;
  // The refused reopen is tried under both setKo values, and finishedCalls counts both, so the
  // second pass expects 2.
  for (bool korean : {false, true}) {
    S::setKo(korean);
    controller->reopenWorkspaceAfter([&] { actionRan = true; },
                                     [&](std::exception_ptr e) {
                                       refused = e;
                                       ++finishedCalls;
                                     });
    // The done callback runs before reopenWorkspaceAfter returns, with a refusal whose text is
    // workspaceBusy.
    ASSERT_EQ(finishedCalls, korean ? 2 : 1) << "the refusal is answered at once";
    EXPECT_EQ(exceptionText(refused), S::workspaceBusy());
  }
  S::setKo(false);
  talvoren::test::pumpEvents(50);
  EXPECT_EQ(opens.load(), 1);
  EXPECT_EQ(imports.load(), 0);
  EXPECT_TRUE(changes.empty());

  gate.open();
  ASSERT_TRUE(waitForLocal());
  talvoren::test::pumpEvents(50);
  EXPECT_EQ(opens.load(), 1);
  EXPECT_FALSE(actionRan);
  EXPECT_EQ(changes, std::vector<Change>{Change::Adopted});
  // All the refused calls happen within one busy period: a single true followed by a single false.
  EXPECT_EQ(busyStates, (std::vector<bool>{true, false}));

  // Free again: an operation driven by its caller claims and returns the state.
  ASSERT_TRUE(controller->beginOperation());
  EXPECT_TRUE(controller->busy());
  // beginOperation claimed the controller, so this open is refused like the others, and no import
  // ever runs.
  controller->openBackupFile(zip);  // refused: the claim is someone else's
  controller->endOperation();
  EXPECT_FALSE(controller->busy());
  talvoren::test::pumpEvents(30);
  EXPECT_EQ(imports.load(), 0);
}

// ---- closing and reopening around an action ----

TEST_F(Controller, AReopenRunsTheActionWithTheDatabaseClosedAndReportsItsFailureAfterTheReopen) {
  // The third case also fails the action, so one pass checks both the action's error and the
  // failed reopen.
  struct Case {
    const char* name;
    bool actionFails;
    bool reopenFails;
  };
  for (const Case& c : {Case{"the action succeeds", false, false}, Case{"the action fails", true, false},
                        Case{"the reopen falls back to the start-up open", true, true}}) {
    SCOPED_TRACE(c.name);
    int opens = 0;
    // The first call, from autoOpenLocal, always succeeds, because only later opens can fail.
    services.openLocal = [&opens, &c] {
      // The reopen and its fallback meet a held database.
      if (++opens >= 2 && c.reopenFails) throw WorkspaceLockedException(QStringLiteral("held"));
      return openLocalWorkspace();
    };
    changes.clear();
    openFailures.clear();
    start();
    controller->autoOpenLocal();
    ASSERT_TRUE(waitForLocal());
    auto before = controller->backup()->db;

    std::atomic<bool> closedDuringAction{false};
    std::exception_ptr reported;
    bool finished = false;
    bool workspaceBackWhenReported = false;
    int failuresShownWhenReported = -1;
    // The action runs with the workspace closed. The done callback records, at the moment it is
    // called, whether a new workspace is back and how many start-up failures have been shown.
    controller->reopenWorkspaceAfter(
        [&] {
          closedDuringAction = before->isClosed();
          if (c.actionFails) throw std::runtime_error("restore failed");
        },
        [&](std::exception_ptr e) {
          reported = e;
          finished = true;
          workspaceBackWhenReported = controller->backup() && controller->backup()->db != before;
          failuresShownWhenReported = static_cast<int>(openFailures.size());
        });
    // The workspace is dropped before reopenWorkspaceAfter returns, so views see no database while
    // the action runs.
    EXPECT_FALSE(controller->backup()) << "closed while the action runs";
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_TRUE(closedDuringAction.load());
    // A successful action reports a null exception_ptr, which exceptionText turns into an empty
    // string.
    EXPECT_EQ(exceptionText(reported), c.actionFails ? QStringLiteral("restore failed") : QString());
    if (c.reopenFails) {
      // The fallback, the start-up open, reports for the retry dialog; no workspace meanwhile.
      ASSERT_TRUE(waitUntil([&] { return !openFailures.empty() && !controller->busy(); }));
      EXPECT_FALSE(controller->backup());
      // No adoption follows ClosedForAction when every later open fails.
      EXPECT_EQ(changes, (std::vector<Change>{Change::Adopted, Change::ClosedForAction}));
    } else {
      EXPECT_TRUE(workspaceBackWhenReported);
      EXPECT_EQ(failuresShownWhenReported, 0);
      EXPECT_FALSE(controller->busy());
      EXPECT_EQ(changes, (std::vector<Change>{Change::Adopted, Change::ClosedForAction, Change::Adopted}));
    }
    controller->exitNow();
    controller.reset();
  }
}

// ---- maintenance ----

TEST_F(Controller, TheTickCheckpointsEveryWorkspaceAndBacksUpOnlyTheLocalOne) {
  // A 30 ms interval lets several ticks pass within the test's waits.
  services.maintenanceIntervalMs = 30;
  const QString zip = phoneZip();
  start();
  controller->autoOpenLocal();
  ASSERT_TRUE(waitForLocal());
  // One backup comes from the adoption and at least two from ticks.
  ASSERT_TRUE(waitUntil([&] { return backups.load() >= 3; }));  // the adoption, then ticks
  // The log is filled only after backups have started, so an empty log afterwards can only come
  // from a later tick's checkpoint.
  ASSERT_TRUE(fillLog(*controller->dao()));
  EXPECT_TRUE(waitUntil([&] { return walSize(controller->backup()->db) == 0; }))
      << "the local log was not written back";

  controller->openBackupFile(zip);
  ASSERT_TRUE(
      waitUntil([&] { return controller->backup() && !controller->backup()->isLocal() && !controller->busy(); }));
  talvoren::test::pumpEvents(60);
  // Taken after 60 ms of pumping, so any backup already queued before the switch is counted in the
  // baseline.
  const int atSwitch = backups.load();
  ASSERT_TRUE(fillLog(*controller->dao()));
  EXPECT_TRUE(waitUntil([&] { return walSize(controller->backup()->db) == 0; }))
      << "the opened file's log was not written back";
  talvoren::test::pumpEvents(200);
  // 200 ms spans several ticks on the opened file, none of which may back it up.
  EXPECT_EQ(backups.load(), atSwitch);

  // Back on the local workspace, the backups resume.
  controller->closeImported();
  ASSERT_TRUE(waitForLocal());
  // The count must rise by two: one backup for the new adoption and at least one from a tick.
  EXPECT_TRUE(waitUntil([&] { return backups.load() >= atSwitch + 2; }));
}

// ---- exit ----

TEST_F(Controller, AnExitRequestRunsTheHooksOnceAndClosesTheDatabaseBeforeItReturns) {
  // The returned id is what removeBeforeExitHook takes. The throwing hook sits between two others
  // to show it does not stop the one after it.
  start();
  std::vector<QString> ran;
  controller->addBeforeExitHook([&] { ran.push_back(QStringLiteral("kept")); });
  const int removed = controller->addBeforeExitHook([&] { ran.push_back(QStringLiteral("removed")); });
  controller->addBeforeExitHook([] { throw std::runtime_error("a failing hook stops no other"); });
  controller->addBeforeExitHook([&] { ran.push_back(QStringLiteral("after the failure")); });
  controller->removeBeforeExitHook(removed);

  // With no workspace open, the request is answered at once.
  controller->exitNow();
  EXPECT_TRUE(controller->exited());
  EXPECT_EQ(ran, (std::vector<QString>{QStringLiteral("kept"), QStringLiteral("after the failure")}));
  // A second exitNow, and a shutDown after the exit, run no hooks again, and shutDown calls its
  // callback at once.
  controller->exitNow();
  bool closed = false;
  controller->shutDown([&] { closed = true; });
  EXPECT_TRUE(closed);
  EXPECT_EQ(ran.size(), 2u) << "the hooks run once";
  controller.reset();

  // With one open, the log is written back and the database closed first.
  start();
  controller->autoOpenLocal();
  ASSERT_TRUE(waitForLocal());
  auto db = controller->backup()->db;
  // The log is filled so the database has unsaved log content when the exit begins.
  ASSERT_TRUE(fillLog(*controller->dao()));
  bool openInHook = false;
  // Hooks run while the database is still open, and exitNow returns only after it has closed.
  controller->addBeforeExitHook([&] { openInHook = db->isOpen(); });
  controller->exitNow();
  EXPECT_TRUE(openInHook);
  EXPECT_TRUE(db->isClosed());
  EXPECT_TRUE(controller->exited());
}

TEST_F(Controller, TheWindowsCloseWaitsForTheDatabaseOnItsThread) {
  start();
  controller->autoOpenLocal();
  ASSERT_TRUE(waitForLocal());
  auto db = controller->backup()->db;
  // Work the views queued earlier runs first.
  Gate earlier;
  // A task already queued on the database thread holds the close behind it.
  db->thread().post([&earlier] { earlier.wait(); });
  bool hookRan = false;
  controller->addBeforeExitHook([&] { hookRan = true; });
  int closedCalls = 0;
  // shutDown runs the hooks before returning but calls back only after the database thread has
  // closed the database.
  controller->shutDown([&] { ++closedCalls; });
  controller->shutDown([&] { ++closedCalls; });  // a second close while the first runs
  EXPECT_TRUE(hookRan);
  talvoren::test::pumpEvents(50);
  EXPECT_EQ(closedCalls, 0);
  EXPECT_FALSE(db->isClosed());
  EXPECT_FALSE(controller->exited());
  earlier.open();
  ASSERT_TRUE(waitUntil([&] { return closedCalls > 0; }));
  EXPECT_TRUE(db->isClosed());
  EXPECT_TRUE(controller->exited());
  talvoren::test::pumpEvents(30);
  // Across both shutDown calls the callback runs exactly once.
  EXPECT_EQ(closedCalls, 1);
}

// At creation the controller puts the owner-only modes of the application-
// support tree back and sweeps what a killed import left, without being
// waited for.
TEST_F(Controller, CreationTightensTheSupportFolderAndSweepsKilledImports) {
  // A loose folder with a key file and a leftover partial import under imported/ are set up before
  // the controller exists; the assertion confirms openToOthers sees them first.
  const QString support = root.file(QStringLiteral("support"));
  const QString loose = QDir(support).filePath(QStringLiteral("workspace/recordings/s1"));
  QDir().mkpath(loose);
  QFile::setPermissions(loose, QFileDevice::Permissions(0x7755));
  talvoren::test::writeAll(QDir(loose).filePath(QStringLiteral("source.key")), QByteArrayLiteral("key"));
  QFile::setPermissions(QDir(loose).filePath(QStringLiteral("source.key")), QFileDevice::Permissions(0x6644));
  const QString killed = QDir(support).filePath(QStringLiteral("imported/.backup_1700000000000.part"));
  QDir().mkpath(killed);
  ASSERT_FALSE(talvoren::test::openToOthers(support).isEmpty());

  start();
  // Creation does not wait for the sweep, so the test polls. On failure the message lists what
  // openToOthers still reports.
  EXPECT_TRUE(waitUntil([&] { return talvoren::test::openToOthers(support).isEmpty() && !QFileInfo::exists(killed); }))
      << talvoren::test::openToOthers(support).join(u' ').toStdString();
}
