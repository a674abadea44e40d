#pragma once

// The owner of the one open workspace and the data access object built on
// it, apart from any window: adopting a workspace (the new database must
// answer before the old one closes), opening the local workspace at start-up
// and on request, opening a phone backup file for viewing, returning to the
// local workspace, closing and reopening it around a restore, the 120-second
// maintenance tick, and checkpointing and closing the database on exit.
//
// The opens and the automatic backup are file work on the global pool; the
// first statement, the checkpoints and the closes run on the workspace's own
// database thread. Only one long operation runs at a time (the busy state),
// so an older request's answer never replaces a newer one's. The window
// shows what happens through the signals and marks itself active while it is
// shown: a workspace whose open finishes while the window is not active is
// closed instead of adopted.

#include <QObject>
#include <QString>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "data/workspace/library_dao.h"
#include "data/workspace/local_workspace.h"

namespace talvoren {

class WorkspaceController : public QObject {
  Q_OBJECT

 public:
  // What the controller calls outside itself; tests replace these.
  struct Services {
    std::function<ImportedBackup()> openLocal;
    std::function<ImportedBackup(const QString&)> importBackup;
    std::function<void(std::shared_ptr<AppDatabase>, QString)> autoBackup;
    // Housekeeping of the application-support folder (named at creation, so
    // a late run never reaches another folder) once at creation, on the
    // global pool and unawaited: owner-only modes put back, leftovers of a
    // killed import swept.
    std::function<void(const QString& applicationSupport)> sweepAtStart;
    int maintenanceIntervalMs = 120000;
    static Services standard();
  };

  // Why the open workspace changed, so that the window can choose what to
  // show: an adoption and a return to the local workspace start on the first
  // page, a close around an action keeps the page the action came from.
  enum class Change { Adopted, Closed, ClosedForAction };
  Q_ENUM(Change)

  explicit WorkspaceController(Services services = Services::standard(), QObject* parent = nullptr);
  ~WorkspaceController() override;

  // The open workspace and its data access object (none while none is open).
  const std::optional<ImportedBackup>& backup() const { return backup_; }
  std::shared_ptr<LibraryDao> dao() const { return dao_; }

  // Set by the window while it is shown and not closing. Nothing is adopted
  // and no start-up failure is reported while inactive.
  void setActive(bool active) { active_ = active; }
  bool active() const { return active_; }

  // The busy state serialises the long operations: startLocal, the "Open
  // file" flow, closeImported, reopenWorkspaceAfter and the phone flows
  // return at once while it is set.
  bool busy() const { return busy_; }
  // Claims the busy state for an operation its caller drives (the native
  // file dialog before openBackupFile, a phone flow); false while another
  // runs. Every flow below claims it by itself.
  bool beginOperation();
  // Gives a claimed busy state back.
  void endOperation();

  // Opens the local workspace when none is open and the controller is
  // active; a failure is reported through openFailed.
  void autoOpenLocal();
  // "Start on PC": opens the local workspace; a failure goes to flowFailed.
  void startLocal();
  // Opens the backup file at `path` for viewing. A failure goes to
  // flowFailed and leaves the open workspace as it was.
  void openBackupFile(const QString& path);
  // Closes an opened backup file and returns to the local workspace.
  void closeImported();
  // Closes the open database, runs `action` on a worker, reopens the local
  // workspace (falling back to autoOpenLocal), then calls `finished` with
  // the action's failure, or none. While busy, `finished` gets the busy error
  // at once and nothing else happens.
  void reopenWorkspaceAfter(std::function<void()> action, std::function<void(std::exception_ptr)> finished);

  // Opens the local workspace and adopts it, for a flow that holds the busy
  // state itself (a phone flow that merges only into the local workspace).
  // `finished` gets the open's or the first statement's failure, or none;
  // an inactive controller closes the opened workspace instead.
  void openLocalForFlow(std::function<void(std::exception_ptr)> finished) { openLocalThen(std::move(finished)); }

  // Makes `next` the open workspace once its database has answered its first
  // statement; the previous database closes after that. `finished` gets the
  // first statement's failure (nothing changed then), or none.
  void applyImported(ImportedBackup next, std::function<void(std::exception_ptr)> finished);

  // Work that must run before the database closes (an editor's change not
  // yet handed to its save); the views register and unregister themselves.
  // The hooks run before every close or replacement of the open workspace
  // (adopting another, returning to the local one, closing around an
  // action) and once more on the first of shutDown and exitNow. What they
  // queue on the database thread runs before the close queued after it.
  int addBeforeExitHook(std::function<void()> hook);
  void removeBeforeExitHook(int id);
  // Runs the hooks now; also for a flow about to write into the workspace
  // (a merge).
  void flushViews();
  // The window's close: stops the tick, runs the hooks, then checkpoints and
  // closes the open database on its thread and calls `closed` (also when
  // either step failed). Without an open workspace `closed` runs at once.
  void shutDown(std::function<void()> closed);
  // The operating system's exit request: the same, waiting for the database.
  void exitNow();
  // The database has been checkpointed and closed for exit (or there was none).
  bool exited() const { return exited_; }

 signals:
  void workspaceChanged(WorkspaceController::Change change);
  void busyChanged(bool busy);
  // The start-up open (autoOpenLocal) failed; the window offers a retry.
  void openFailed(std::exception_ptr error);
  // A flow the user started failed: `shown` tells the user, in their
  // language; `error` is its technical text and `context` names the flow and
  // the step, both for the error log alone.
  void flowFailed(const QString& shown, const QString& error, const QString& context);
  // The adopted workspace was healed on opening; shown once per adoption.
  void healedNotice(const ImportedBackup& backup);

 private:
  void setBusy(bool busy);
  void clearWorkspace(Change change);
  void closeOnDatabase(std::shared_ptr<AppDatabase> db, std::function<void()> then = {});
  void openLocalThen(std::function<void(std::exception_ptr)> finished);
  void maintenanceTick();
  void runBeforeExitHooks();

  Services services_;
  std::optional<ImportedBackup> backup_;
  std::shared_ptr<LibraryDao> dao_;
  bool busy_ = false;
  bool active_ = false;
  bool shuttingDown_ = false;
  bool exited_ = false;
  bool hooksRan_ = false;
  int nextHookId_ = 1;
  std::vector<std::pair<int, std::function<void()>>> beforeExit_;
  QTimer maintenanceTimer_;
};

}  // namespace talvoren
