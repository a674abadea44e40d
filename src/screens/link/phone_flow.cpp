/*
 * Runs one receive-from-phone flow for a PhoneFlows owner, which counts the flows it has running.
 * A flow holds an optional busy claim on the workspace controller, a progress dialog, the other
 * dialogs it owns, and a transfer_ callback that is run when the flow ends or its window goes.
 * end() releases all of these in order, marks the flow ended, tells the owner and deletes the flow
 * later. The failure helpers end the flow and report only to a window that was still shown.
 */
#include "screens/link/phone_flow.h"

#include "db/async.h"
#include "screens/link/receive_dialogs.h"
#include "screens/shell/desktop_shell.h"
#include "screens/shell/workspace_controller.h"
#include "texts/app_strings.h"
#include "widgets/scrim_dialog.h"
#include "widgets/snack_bar.h"

namespace talvoren {

// The controller is looked up once, here; it is null when the owner has no window.
PhoneFlow::PhoneFlow(PhoneFlows* owner, QString name)
    : QObject(owner),
      owner_(owner),
      controller_(owner->window() ? owner->window()->controller() : nullptr),
      name_(std::move(name)) {
  // Matched by exactly one flowFinished, from end() or, if end() never ran, from the destructor.
  ++owner->running_;
}

PhoneFlow::~PhoneFlow() {
  // Still set only when neither end() nor windowGone() has run it.
  if (transfer_) transfer_();
  // A flow deleted with its window (not through end()) still gives the busy
  // state back while the controller exists.
  releaseBusy();
  if (!ended_ && owner_) owner_->flowFinished();
}

DesktopShell* PhoneFlow::window() const { return owner_ ? owner_->window() : nullptr; }

WorkspaceController* PhoneFlow::workspace() const { return controller_; }

const ReceiveFlowServices& PhoneFlow::services() const { return owner_->services(); }

// False once the flow has ended or the controller is no longer active.
bool PhoneFlow::windowShown() const {
  WorkspaceController* c = workspace();
  return !ended_ && c && c->active();
}

void PhoneFlow::windowGone() {
  // Cleared before it runs, so the callback runs at most once.
  if (transfer_) std::exchange(transfer_, nullptr)();
}

QString PhoneFlow::progressText() const { return progressText_; }

// Calling it again while already busy succeeds without asking again. The controller may refuse to
// begin an operation.
bool PhoneFlow::claimBusy() {
  if (busy_) return true;
  WorkspaceController* c = workspace();
  if (!c || !c->beginOperation()) return false;
  busy_ = true;
  return true;
}

void PhoneFlow::releaseBusy() {
  if (!busy_) return;
  busy_ = false;
  if (WorkspaceController* c = workspace()) c->endOperation();
}

// Reuses an open progress dialog. A new one opens only while the window is shown, but the text is
// kept for progressText either way.
void PhoneFlow::showProgress(const QString& text) {
  progressText_ = text;
  if (progress_ && !progress_->isFinished()) {
    progress_->setText(text);
    return;
  }
  if (!windowShown()) return;
  auto* dialog = new ProgressDialog(window(), text);
  dialog->setObjectName(QStringLiteral("receiveProgress"));
  progress_ = dialog;
  own(dialog);
  dialog->open();
}

void PhoneFlow::setProgressText(const QString& text) {
  progressText_ = text;
  if (progress_) progress_->setText(text);
}

void PhoneFlow::closeProgress() {
  if (progress_ && !progress_->isFinished()) progress_->done(ScrimDialog::kNoAnswer);
  progress_ = nullptr;
}

ScrimDialog* PhoneFlow::own(ScrimDialog* dialog) {
  // Drops pointers to dialogs that were already deleted.
  dialogs_.removeAll(nullptr);
  dialogs_.append(dialog);
  return dialog;
}

void PhoneFlow::closeOwnDialogs() {
  closeProgress();
  // The member list is emptied first, and the dialogs are closed from the copy.
  const QList<QPointer<ScrimDialog>> dialogs = std::exchange(dialogs_, {});
  for (const QPointer<ScrimDialog>& d : dialogs)
    if (d && !d->isFinished()) d->done(ScrimDialog::kNoAnswer);
}

void PhoneFlow::endAndReport(const std::function<void(DesktopShell*)>& report) {
  if (ended_) return;
  // Both are read before end(), because end() sets ended_, after which windowShown() is false.
  const bool shown = windowShown();
  DesktopShell* w = window();
  end();
  // The window's error report writes the log and shows the one error
  // dialog; a window on its way out shows nothing.
  if (shown && w) report(w);
}

void PhoneFlow::fail(const QString& step, std::exception_ptr error) {
  endAndReport([&](DesktopShell* w) { w->reportError(exceptionText(error), name_ + QStringLiteral(": ") + step); });
}

void PhoneFlow::failReceiving(const QString& step, std::exception_ptr error) {
  endAndReport([&](DesktopShell* w) {
    w->reportFailure(S::receiveFailedTitle(), receiveFailureText(error), exceptionText(error),
                     name_ + QStringLiteral(": ") + step);
  });
}

void PhoneFlow::failMerging(const QString& step, std::exception_ptr error) {
  // Views are reloaded only for a shown, unfinished flow; the error report follows.
  if (!ended_ && windowShown()) window()->reloadViews();
  fail(step, error);
}

void PhoneFlow::end() {
  if (ended_) return;
  if (transfer_) std::exchange(transfer_, nullptr)();
  closeOwnDialogs();
  releaseBusy();
  ended_ = true;
  progressText_.clear();
  if (owner_) owner_->flowFinished();
  deleteLater();
}

// Calls then(true) at once when the workspace is already local. Otherwise it switches, after a
// question if ask is set. A missing controller, a hidden window or a declined question gives
// then(false). A switch error fails the flow and never calls then.
void PhoneFlow::ensureLocalWorkspace(bool ask, const QString& step, std::function<void(bool)> then) {
  WorkspaceController* c = workspace();
  if (!c) return then(false);
  if (c->dao() && c->backup() && c->backup()->isLocal()) return then(true);
  QPointer<PhoneFlow> self(this);
  auto switchOver = [self, step, then] {
    if (!self || !self->windowShown()) {
      if (self) then(false);
      return;
    }
    self->workspace()->openLocalForFlow([self, step, then](std::exception_ptr error) {
      if (!self) return;
      if (error) return self->fail(step, error);
      WorkspaceController* c = self->workspace();
      then(c && c->dao() && c->backup() && c->backup()->isLocal() && self->windowShown());
    });
  };
  if (!ask || !c->backup()) return switchOver();
  if (!windowShown()) return then(false);
  ScrimDialog* question = own(openSwitchQuestion(window()));
  connect(question, &ScrimDialog::finished, this, [self, then, switchOver](int answer) {
    if (!self) return;
    if (answer != kSwitchToWorkspace) return then(false);
    switchOver();
  });
}

void PhoneFlow::showTetherHelp() {
  closeProgress();
  // The busy claim and the progress dialog go before the help dialog opens.
  releaseBusy();
  if (!windowShown()) return end();
  ScrimDialog* help = own(openTetherHelp(window()));
  QPointer<PhoneFlows> flows(owner_);
  connect(help, &ScrimDialog::finished, this, [this, flows](int answer) {
    end();
    // The next flow starts while this one unwinds; it opens dialogs of its
    // own, which this one never closes.
    if (answer == kTetherRetry && flows) flows->receiveFromPhone();
  });
}

void PhoneFlow::showMerged(const QString& snack, int durationMs) {
  closeProgress();
  if (!windowShown()) return;
  window()->noteMerged();
  if (SnackBarHost* host = SnackBarHost::of(window())) host->show(snack, durationMs);
}

void PhoneFlow::endMerged(const QString& file, const MergeCounts& counts) {
  // With everything merged the received file is discarded; otherwise it is kept, and the notice
  // stays up for keptFileNoticeMs.
  const bool whole = counts.notMerged == 0;
  if (whole)
    steps().discardMerged(file);
  else
    steps().keepReceived(file);
  showMerged(S::mergeResultLine(counts.added, counts.kept, counts.withoutClient, counts.notMerged, file),
             whole ? SnackBarHost::kDefaultDurationMs : services().keptFileNoticeMs);
  end();
}

}  // namespace talvoren
