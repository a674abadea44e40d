#include "screens/link/wifi_flow.h"

#include <QTimer>

#include "screens/link/receive_dialogs.h"
#include "screens/shell/desktop_shell.h"
#include "texts/app_strings.h"
#include "widgets/snack_bar.h"

namespace talvoren {

WirelessFlow::WirelessFlow(PhoneFlows* owner) : PhoneFlow(owner, QStringLiteral("Receive from phone (local network)")) {}

WirelessFlow::~WirelessFlow() {
  stopReceiver();
  clearKeys();
}

void WirelessFlow::start() {
  if (!claimBusy()) return end();
  QPointer<WirelessFlow> self(this);
  steps().startWireless(
      this,
      [self](QString file, std::shared_ptr<ReceivedKeys> keys) {
        // Only the first upload counts; the ones after it are left alone.
        if (self) self->complete(std::make_pair(std::move(file), std::move(keys)));
      },
      [this](WirelessSession session) {
        session_ = std::move(session);
        if (completed_ || !windowShown()) {
          stopReceiver();
          if (!completed_) end();
          return;
        }
        showPairing(session_.links);
      },
      [this](std::exception_ptr error) { failReceiving(QStringLiteral("starting the receive server"), error); });
}

void WirelessFlow::windowGone() {
  PhoneFlow::windowGone();
  if (!completed_) complete(std::nullopt);
}

void WirelessFlow::showPairing(const QStringList& links) {
  auto* dialog = new PairingDialog(window(), links);
  pairing_ = dialog;
  own(dialog);
  // Cancel (the dialog's only way to close) ends the wait with nothing.
  connect(dialog, &ScrimDialog::finished, this, [this](int) {
    if (!completed_) complete(std::nullopt);
  });
  dialog->open();
}

void WirelessFlow::complete(std::optional<std::pair<QString, std::shared_ptr<ReceivedKeys>>> upload) {
  if (completed_ || ended()) {
    // A later upload: its keys are of no use to anyone.
    if (upload && upload->second) upload->second->clear();
    return;
  }
  completed_ = true;
  stopReceiver();
  if (pairing_ && !pairing_->isFinished()) pairing_->done(ScrimDialog::kNoAnswer);
  pairing_ = nullptr;
  if (!upload) return end();
  const QString file = upload->first;
  keys_ = std::move(upload->second);
  if (!windowShown()) {
    steps().keepReceived(file);
    clearKeys();
    return end();
  }
  showProgress(S::receiveOpening());
  // A moment for the progress dialog to be drawn before the merge starts.
  QTimer::singleShot(services().openingPauseMs, this, [this, file] { mergeReceived(file); });
}

void WirelessFlow::mergeReceived(const QString& file) {
  if (!windowShown()) {
    steps().keepReceived(file);
    clearKeys();
    return end();
  }
  ensureLocalWorkspace(true, QStringLiteral("opening the local workspace"), [this, file](bool ready) {
    if (!ready) {
      steps().keepReceived(file);
      clearKeys();
      closeProgress();
      releaseBusy();
      if (windowShown())
        if (SnackBarHost* host = SnackBarHost::of(window()))
          host->show(S::mergeCanceledKeptFile(file), services().keptFileNoticeMs);
      return end();
    }
    WorkspaceController* c = workspace();
    // The merge step holds the keys from here on and clears them once the
    // merge has ended.
    std::shared_ptr<ReceivedKeys> keys = std::exchange(keys_, nullptr);
    steps().mergeBackup(
        this, c->dao(), c->backup()->dir, file, std::move(keys),
        [this, file](MergeCounts counts) { endMerged(file, counts); },
        [this, file](std::exception_ptr error) {
          steps().keepReceived(file);
          failMerging(QStringLiteral("merging the received backup (") + file + u')', error);
        });
  });
}

void WirelessFlow::stopReceiver() {
  if (auto stop = std::exchange(session_.stop, nullptr)) stop();
}

void WirelessFlow::clearKeys() {
  if (auto keys = std::exchange(keys_, nullptr)) keys->clear();
}

}  // namespace talvoren
