#pragma once

// The dialogs of the receiving flows. Each is a ScrimDialog over the window,
// opened without waiting; its answer comes through ScrimDialog::finished.

#include <QStringList>

#include "widgets/scrim_dialog.h"

namespace talvoren {

// "How do you want to receive?": a cable row and a Wi-Fi row, and Cancel.
// A tap beside it answers kNoAnswer like Cancel.
namespace receive_choice {
inline constexpr int kUsb = 1;
inline constexpr int kWireless = 2;
}  // namespace receive_choice
ScrimDialog* openReceiveChoice(QWidget* window);

// The phone was not found: Close, or Retry (kTetherRetry).
inline constexpr int kTetherRetry = 1;
ScrimDialog* openTetherHelp(QWidget* window);

// Before a merge while an opened backup file is shown: Cancel, or switch to
// the local workspace (kSwitchToWorkspace). A tap beside it is no switch.
inline constexpr int kSwitchToWorkspace = 1;
ScrimDialog* openSwitchQuestion(QWidget* window);

// The local network's pairing dialog: the pairing link as a QR code (the
// first link, when there is one), a spinner while the phone has not sent,
// and Cancel (kNoAnswer). Not dismissible.
class PairingDialog : public ScrimDialog {
  Q_OBJECT

 public:
  static constexpr int kContentWidth = 320;
  // The white square the QR code is painted on.
  static constexpr int kQrSide = 232;

  PairingDialog(QWidget* window, const QStringList& links);

  // The link the QR code shows, or an empty text.
  const QString& shownLink() const { return shownLink_; }

 private:
  QString shownLink_;
};

}  // namespace talvoren
