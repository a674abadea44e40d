#pragma once

// What every receiving flow shares: the window's busy state, its own
// progress dialog and other dialogs, the failure path through the window's
// error report, the switch to the local workspace before a merge, the
// tether help, and the end after a merge. A flow deletes itself once it has
// ended; every step that follows a wait first checks that the window is
// still shown, and a flow whose window went away ends without a word.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>

#include "screens/link/receive_flow.h"
#include "screens/shell/workspace_controller.h"

namespace talvoren {

class ProgressDialog;
class ScrimDialog;

class PhoneFlow : public QObject {
  Q_OBJECT

 public:
  ~PhoneFlow() override;

  virtual void start() = 0;
  // The window is closing or gone: transfers still running are ended.
  virtual void windowGone();

  // The flow's progress line (empty while it shows none).
  QString progressText() const;

 protected:
  PhoneFlow(PhoneFlows* owner, QString name);

  PhoneFlows* owner() const { return owner_; }
  DesktopShell* window() const;
  WorkspaceController* workspace() const;
  const ReceiveFlowServices& services() const;
  const PhoneLinkSteps& steps() const { return services().steps; }
  // The window is shown and not closing: the flow may rebuild it, show a
  // dialog or a snack bar.
  bool windowShown() const;

  bool claimBusy();
  void releaseBusy();

  // The flow's own progress dialog, shown without waiting for it.
  void showProgress(const QString& text);
  void setProgressText(const QString& text);
  void closeProgress();
  // Makes `dialog` one of the flow's own: closed when the flow ends.
  ScrimDialog* own(ScrimDialog* dialog);
  // The transfer running now, ended should the window go away.
  void holdTransfer(CancelTransfer cancel) { transfer_ = std::move(cancel); }
  void transferDone() { transfer_ = nullptr; }

  // A failed step: the error log and the error dialog (with `step` naming
  // the flow and the step), busy cleared, own dialogs closed, the end.
  void fail(const QString& step, std::exception_ptr error);
  // The same for a failed transfer from the phone (finding it aside): the
  // dialog says so under its own title, in the user's language
  // (receiveFailureText); the technical text goes to the log.
  void failReceiving(const QString& step, std::exception_ptr error);
  // The same for a failed whole-backup merge: what it committed before the
  // failure stays, so the views reload first.
  void failMerging(const QString& step, std::exception_ptr error);
  // The end on any way out: busy cleared, own dialogs closed, the flow
  // deleted later. Only the first call counts.
  void end();
  bool ended() const { return ended_; }

  // Makes sure the local workspace is the open one: true at once when it
  // is; while an opened backup file is shown, asks first (`ask`) or
  // switches without asking. A failure to open goes to fail(`step`).
  void ensureLocalWorkspace(bool ask, const QString& step, std::function<void(bool)> then);
  // The phone was not found: busy cleared, progress closed, the tether
  // help; its Retry starts "Receive from phone" again. Then the end.
  void showTetherHelp();
  // A finished merge: progress closed, the views reloaded on Records, the
  // snack bar.
  void showMerged(const QString& snack, int durationMs);
  // A whole backup merged from the received `file`: the file goes when
  // every session it brought is in the workspace, and stays (its place in
  // the result line) when any was left out. Then the result line and the end.
  void endMerged(const QString& file, const MergeCounts& counts);

  const QString& name() const { return name_; }

 private:
  void closeOwnDialogs();
  // Ends the flow; while the window is shown, `report` then tells it.
  void endAndReport(const std::function<void(DesktopShell*)>& report);

  QPointer<PhoneFlows> owner_;
  // Held apart from the window: a window being destroyed deletes its
  // controller before its flows.
  QPointer<WorkspaceController> controller_;
  QString name_;
  bool busy_ = false;
  bool ended_ = false;
  QString progressText_;
  QPointer<ProgressDialog> progress_;
  QList<QPointer<ScrimDialog>> dialogs_;
  CancelTransfer transfer_;
};

}  // namespace talvoren
