#pragma once

// The two flows over the USB cable: the whole backup ("Receive from phone",
// USB chosen) and one session picked from the phone's list ("Import from
// phone").

#include <QJsonObject>
#include <QString>

#include "screens/link/phone_flow.h"

namespace talvoren {

class UsbBackupFlow : public PhoneFlow {
  Q_OBJECT

 public:
  explicit UsbBackupFlow(PhoneFlows* owner);
  void start() override;

 private:
  void download(const QString& base);
  void merge(const QString& file);
};

class SessionImportFlow : public PhoneFlow {
  Q_OBJECT

 public:
  explicit SessionImportFlow(PhoneFlows* owner);
  void start() override;

 private:
  void findPhone();
  void listSessions(const QString& base);
  void importPicked(const QString& base, const PhoneSessionEntry& entry);
  void merge(const QString& file);
};

}  // namespace talvoren
