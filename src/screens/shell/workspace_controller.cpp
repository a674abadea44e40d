/*
 * Owns the open workspace and its LibraryDao, and runs the flows that replace or drop them. Each
 * flow claims the busy flag and does file work on the pool through runAsync. The first statement,
 * the checkpoints and the closes go to the database's own thread through runOnDatabase. Their
 * callbacks come back to this object's thread, where applyImported alone sets dao_ and
 * clearWorkspace alone drops it, each emitting workspaceChanged. The before-exit hooks run through
 * flushViews before each replacement and once more at exit. shutDown and exitNow both set exited_,
 * which makes a later exitNow return at once.
 */
#include "screens/shell/workspace_controller.h"

#include <QCoreApplication>

#include <stdexcept>

#include "data/workspace/auto_backup.h"
#include "data/workspace/backup_import.h"
#include "data/workspace/error_log.h"
#include "db/async.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"
#include "texts/app_strings.h"

namespace talvoren {

WorkspaceController::Services WorkspaceController::Services::standard() {
  Services s;
  // The qualified talvoren::importBackup below is needed because, inside a member of Services, the
  // unqualified name would find the data member of the same name.
  s.openLocal = [] { return openLocalWorkspace(); };
  s.importBackup = [](const QString& path) { return talvoren::importBackup(path); };
  s.autoBackup = [](std::shared_ptr<AppDatabase> db, QString dir) { AutoBackup::runIfDue(std::move(db), dir); };
  s.sweepAtStart = [](const QString& applicationSupport) {
    tightenPrivateTree(applicationSupport);
    sweepStaleImports(applicationSupport);
  };
  return s;
}

WorkspaceController::WorkspaceController(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  // The interval comes from the services, so a caller can shorten it. With the default 120000 ms,
  // the first tick comes two minutes after construction.
  maintenanceTimer_.setInterval(services_.maintenanceIntervalMs);
  connect(&maintenanceTimer_, &QTimer::timeout, this, &WorkspaceController::maintenanceTick);
  maintenanceTimer_.start();
  // Without a QCoreApplication no quit connection is made, and exitNow runs only when it is called
  // directly.
  if (QCoreApplication::instance())
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &WorkspaceController::exitNow);
  // The folder is read now, on this thread, and captured by value for the detached run. Nothing
  // waits for that run.
  if (services_.sweepAtStart)
    runDetached([sweep = services_.sweepAtStart, folder = AppPaths::applicationSupport()] { sweep(folder); });
}

WorkspaceController::~WorkspaceController() { maintenanceTimer_.stop(); }

void WorkspaceController::setBusy(bool busy) {
  // An unchanged value emits nothing, so busyChanged fires only on a real transition.
  if (busy_ == busy) return;
  busy_ = busy;
  emit busyChanged(busy);
}

bool WorkspaceController::beginOperation() {
  // Already busy: nothing changes, and the caller must not start its operation.
  if (busy_) return false;
  setBusy(true);
  return true;
}

void WorkspaceController::endOperation() { setBusy(false); }

void WorkspaceController::clearWorkspace(Change change) {
  // The workspace and its DAO are dropped together. The database itself is not closed here;
  // callers take its pointer first and close it afterwards through closeOnDatabase.
  backup_.reset();
  dao_.reset();
  emit workspaceChanged(change);
}

void WorkspaceController::closeOnDatabase(std::shared_ptr<AppDatabase> db, std::function<void()> then) {
  // `then` may be empty; `next` wraps it so that every path below calls one function.
  auto next = [then] {
    if (then) then();
  };
  // With no database, `then` runs at once, before this call returns.
  if (!db) return next();
  // A long read of a file from outside would hold the close up: it stops.
  db->stopReads();
  // `then` follows whether the close succeeded or threw; the close's error is dropped.
  runOnDatabase(
      this, db, [db] { db->close(); }, next, [next](std::exception_ptr) { next(); });
}

// --- adopting -----------------------------------------------------------------

void WorkspaceController::applyImported(ImportedBackup next, std::function<void(std::exception_ptr)> finished) {
  auto db = next.db;
  // A failing first statement goes straight to `finished`, leaving backup_, dao_ and the signals
  // untouched.
  runOnDatabase(
      this, db,
      [db] {
        // The first statement opens and unlocks the file: open errors surface here.
        db->select(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
      },
      [this, next, finished] {
        // The window went inactive while the first statement ran. The opened database is closed,
        // and `finished` reports no error, so no failure is shown.
        if (!active_) {
          closeOnDatabase(next.db);
          finished(nullptr);
          return;
        }
        // What the views still keep for the old workspace goes there first.
        flushViews();
        // std::exchange stores `next` and hands back the old value, so `previous` keeps the
        // replaced workspace for the close below.
        std::optional<ImportedBackup> previous = std::exchange(backup_, next);
        dao_ = std::make_shared<LibraryDao>(next.db);
        emit workspaceChanged(Change::Adopted);
        // The old database closes only after the new DAO is in place and the change is announced.
        // Adopting the same database again does not close it.
        if (previous && previous->db != next.db) closeOnDatabase(previous->db);
        // Only a local workspace is backed up; a viewed backup file never is.
        if (next.isLocal() && services_.autoBackup) {
          // File work that copies through a second connection: the pool, not
          // the database thread, so it never holds up the window's statements.
          runDetached([run = services_.autoBackup, db = next.db, dir = next.dir] { run(db, dir); });
        }
        if (next.healed) emit healedNotice(next);
        finished(nullptr);
      },
      [finished](std::exception_ptr error) { finished(error); });
}

void WorkspaceController::openLocalThen(std::function<void(std::exception_ptr)> finished) {
  // The open runs on the pool and its result is adopted here. An open that throws goes straight to
  // `finished`, and no adoption is tried.
  runAsync(
      this, [open = services_.openLocal] { return open(); },
      [this, finished](ImportedBackup opened) { applyImported(std::move(opened), finished); }, finished);
}

// --- the flows ----------------------------------------------------------------

void WorkspaceController::autoOpenLocal() {
  // Returns without effect when the window is inactive, a workspace is open or another operation
  // runs. After these checks it sets busy directly.
  if (!active_ || backup_ || busy_) return;
  setBusy(true);
  openLocalThen([this](std::exception_ptr error) {
    setBusy(false);
    // A failure that arrives after the window went inactive is dropped.
    if (error && active_) emit openFailed(error);
  });
}

void WorkspaceController::startLocal() {
  if (!beginOperation()) return;
  openLocalThen([this](std::exception_ptr error) {
    setBusy(false);
    // Success needs no signal of its own, because applyImported already emitted workspaceChanged.
    if (error)
      emit flowFailed(userErrorText(error, S::wsOpenFailedBody()), technicalErrorText(error),
                      QStringLiteral("Start on PC: opening the local workspace"));
  });
}

void WorkspaceController::openBackupFile(const QString& path) {
  if (!beginOperation()) return;
  // Both steps share `fail`, which frees busy and puts the step and the path in the context for
  // the log.
  auto fail = [this](const QString& step, std::exception_ptr error) {
    setBusy(false);
    emit flowFailed(userErrorText(error, S::errDetailsInLog()), technicalErrorText(error),
                    QStringLiteral("Open file: ") + step);
  };
  runAsync(
      this, [import = services_.importBackup, path] { return import(path); },
      [this, fail, path](ImportedBackup imported) {
        applyImported(std::move(imported), [this, fail, path](std::exception_ptr error) {
          // A failing first statement leaves the previous workspace open, since applyImported
          // changes nothing in that case.
          if (error) return fail(QStringLiteral("reading the backup's database (") + path + u')', error);
          setBusy(false);
        });
      },
      [fail, path](std::exception_ptr error) { fail(QStringLiteral("unpacking the backup (") + path + u')', error); });
}

void WorkspaceController::closeImported() {
  if (!beginOperation()) return;
  // The hooks run while the old DAO is still set, before clearWorkspace drops it.
  flushViews();
  // Taken before clearing, because clearWorkspace resets backup_. With nothing open, `previous` is
  // null and the close step calls back at once.
  std::shared_ptr<AppDatabase> previous = backup_ ? backup_->db : nullptr;
  clearWorkspace(Change::Closed);
  closeOnDatabase(previous, [this] {
    setBusy(false);
    // Busy is freed first because autoOpenLocal returns at once while busy. It then reopens the
    // local workspace if the window is active.
    autoOpenLocal();
  });
}

void WorkspaceController::reopenWorkspaceAfter(std::function<void()> action,
                                               std::function<void(std::exception_ptr)> finished) {
  if (busy_) {
    // The busy error reaches `finished` synchronously, before this call returns.
    if (finished) finished(std::make_exception_ptr(std::runtime_error(S::workspaceBusy().toStdString())));
    return;
  }
  setBusy(true);
  flushViews();
  std::shared_ptr<AppDatabase> previous = backup_ ? backup_->db : nullptr;
  clearWorkspace(Change::ClosedForAction);
  // Shared so that the failure callback can store the action's error for the reopen, which reports
  // it later. Null means the action succeeded.
  auto actionError = std::make_shared<std::exception_ptr>();
  // The action's failure reaches the caller only once the workspace is back
  // (or the fallback's dialog is up).
  auto reopen = [this, actionError, finished] {
    openLocalThen([this, actionError, finished](std::exception_ptr error) {
      setBusy(false);
      // A failed reopen falls back to autoOpenLocal, which can run now that busy is freed and
      // reports through openFailed. `finished` still gets only the action's error, never the
      // reopen's.
      if (error) autoOpenLocal();
      if (finished) finished(*actionError);
    });
  };
  // The action starts only after the close has finished or failed. The reopen follows whether the
  // action succeeded or threw.
  closeOnDatabase(previous, [this, action, actionError, reopen] {
    runAsync(
        this,
        [action] {
          if (action) action();
        },
        reopen,
        [actionError, reopen](std::exception_ptr error) {
          *actionError = error;
          reopen();
        });
  });
}

// --- maintenance and exit -----------------------------------------------------

void WorkspaceController::maintenanceTick() {
  // With no open workspace there is neither a checkpoint nor a backup.
  if (!backup_) return;
  auto db = backup_->db;
  // A queued checkpoint must not keep a database alive that was let go meanwhile.
  postToDatabase(db, [weak = std::weak_ptr<AppDatabase>(db)] {
    if (auto held = weak.lock()) held->checkpointTruncate();
  });
  // With the standard services, each tick calls AutoBackup::runIfDue, which decides whether a
  // backup is due.
  if (backup_->isLocal() && services_.autoBackup)
    runDetached([run = services_.autoBackup, db, dir = backup_->dir] { run(db, dir); });
}

int WorkspaceController::addBeforeExitHook(std::function<void()> hook) {
  // Ids start at 1 and only grow, so the id of a removed hook is not handed out again.
  const int id = nextHookId_++;
  beforeExit_.emplace_back(id, std::move(hook));
  return id;
}

void WorkspaceController::removeBeforeExitHook(int id) {
  // Removing an unknown or already removed id does nothing.
  std::erase_if(beforeExit_, [id](const auto& entry) { return entry.first == id; });
}

void WorkspaceController::runBeforeExitHooks() {
  // Limits the exit run of the hooks to the first of shutDown and exitNow. flushViews itself has
  // no such guard.
  if (hooksRan_) return;
  hooksRan_ = true;
  flushViews();
}

void WorkspaceController::flushViews() {
  // A hook may add or remove hooks while it runs: the list is walked as it was.
  const auto hooks = beforeExit_;
  for (const auto& [id, hook] : hooks) {
    // Each hook runs in its own try, so one hook's exception neither stops the rest nor escapes.
    try {
      if (hook) hook();
    } catch (...) {
    }
  }
}

void WorkspaceController::shutDown(std::function<void()> closed) {
  if (shuttingDown_) return;  // the first call's `closed` follows
  maintenanceTimer_.stop();
  runBeforeExitHooks();
  // Already exited, or nothing open: `closed` is called at once, and shuttingDown_ stays false.
  if (exited_ || !backup_) {
    exited_ = true;
    if (closed) closed();
    return;
  }
  // Set only when a close will run asynchronously; later calls then return without calling their
  // own `closed`.
  shuttingDown_ = true;
  auto db = backup_->db;
  // exited_ turns true only after the close finished or failed.
  auto finish = [this, closed] {
    exited_ = true;
    if (closed) closed();
  };
  // Behind whatever the views queued, and possibly waiting for an automatic
  // backup's copy that holds the file: the window stays responsive meanwhile.
  // Reads of files from outside (a backup being viewed, a phone's database
  // being merged) stop rather than hold the exit up.
  AppDatabase::stopAllForeignReads();
  runOnDatabase(
      this, db,
      [db] {
        db->checkpointTruncate();
        db->close();
      },
      finish, [finish](std::exception_ptr) { finish(); });
}

void WorkspaceController::exitNow() {
  if (exited_) return;
  maintenanceTimer_.stop();
  runBeforeExitHooks();
  // Set before the database work, so a re-entrant call returns at once even if the close below
  // throws.
  exited_ = true;
  AppDatabase::stopAllForeignReads();
  if (!backup_) return;
  auto db = backup_->db;
  try {
    // Blocks this thread until the database thread has run the checkpoint and the close. Every
    // exception, from the task or from the wait, is swallowed.
    db->thread()
        .run([db] {
          try {
            db->checkpointTruncate();
            db->close();
          } catch (...) {
          }
        })
        .waitForFinished();
  } catch (...) {
  }
}

}  // namespace talvoren
