#pragma once

// The whole backup over the local network: the receive server runs while
// the pairing dialog is open; the first accepted upload ends the wait (any
// later one is ignored), the server stops, and the backup is merged with the
// keys that came in its encrypted header.

#include <memory>
#include <optional>
#include <utility>
#include <QPointer>
#include <QString>

#include "screens/link/phone_flow.h"

namespace talvoren {

class PairingDialog;

class WirelessFlow : public PhoneFlow {
  Q_OBJECT

 public:
  explicit WirelessFlow(PhoneFlows* owner);
  ~WirelessFlow() override;
  void start() override;
  void windowGone() override;

  // The pairing dialog while the flow waits for the phone.
  PairingDialog* pairingDialog() const { return pairing_; }

 private:
  void showPairing(const QStringList& links);
  // Ends the wait: with the received file and keys, or cancelled (none).
  void complete(std::optional<std::pair<QString, std::shared_ptr<ReceivedKeys>>> upload);
  void mergeReceived(const QString& file);
  void stopReceiver();
  void clearKeys();

  WirelessSession session_;
  bool completed_ = false;
  QPointer<PairingDialog> pairing_;
  // The keys of the upload taken, until the merge takes them over.
  std::shared_ptr<ReceivedKeys> keys_;
};

}  // namespace talvoren
