#pragma once

// A phone on 127.0.0.1 that answers each request with bytes of the test's
// own making, which no HTTP server library sends: `once` after the request's
// head, then `repeated` over and over until the client hangs up (an answer
// that never ends by itself). One connection at a time.
//
//   ScriptedPhone phone("", "HTTP/1.1 100 Continue\r\n\r\n");
//   rx.listSessions(phone.baseAddress());

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

namespace talvoren::test {

class ScriptedPhone {
 public:
  explicit ScriptedPhone(QByteArray once, QByteArray repeated = {});
  ~ScriptedPhone();
  ScriptedPhone(const ScriptedPhone&) = delete;
  ScriptedPhone& operator=(const ScriptedPhone&) = delete;

  QString baseAddress() const;
  // The bytes sent so far, over all connections.
  qint64 bytesSent() const { return sent_.load(); }

 private:
  void serve();
  void answer(int client);

  QByteArray once_;
  QByteArray repeated_;
  int listener_ = -1;
  quint16 port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<qint64> sent_{0};
  std::thread thread_;
};

}  // namespace talvoren::test
