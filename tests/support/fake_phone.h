#pragma once

// A stand-in for the phone app's USB-link server: a real HTTP server
// (cpp-httplib) on 127.0.0.1 at an ephemeral port, answering "/ping",
// "/sessions", "/session?id=" and "/backup" the way the phone does, or
// misbehaving in one of the ways a phone can. It serves real zips, usually
// made by PhoneBackupBuilder, streamed from their files.
//
//   FakePhone phone;
//   phone.backupZip = builder.write(dir.file("backup.zip"));
//   phone.bundles["s1"] = bundle.write(dir.file("s1.zip"));
//   phone.sessions = QJsonArray{QJsonObject{{"id", "s1"}, {"name", "첫 상담"}}};
//   phone.setMode("/backup", FakePhone::Mode::noLength);
//   UsbReceiver rx(optionsFor({phone.endpoint()}));
//
// Set the content and modes before the client asks; they are read under a
// lock, so changing them between requests is safe too. Every request is
// logged, across all fake phones of the process in one order (`seq`), so a
// test can see which candidates discovery tried and in what order.
//
// Stalled answers wait until `release()` or the phone is destroyed; the
// destructor never waits on a client.

#include <QByteArray>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "data/link/usb_link.h"

namespace httplib {
class Server;
}

namespace talvoren::test {

class LoopbackServing;

class FakePhone {
 public:
  enum class Mode {
    normal,        // 200 and the body, with Content-Length
    noLength,      // 200 and the body in chunks, without Content-Length
    noLengthCut,   // as noLength, but the connection drops after `cutAt` bytes, before the last chunk
    notFernquill,  // 200 with a body that lacks "fernquill" ("/ping") or is the body anyway (others)
    notFound,      // 404 with a short text body
    serverError,   // 500 with a short text body
    stallHead,     // reads the request, never answers until released
    stallBody,     // 200, Content-Length, `cutAt` bytes, then nothing until released; then the connection drops
    truncated,     // 200, Content-Length of the whole body, `cutAt` bytes, then the connection closes
    badJson,       // 200, a body that is not JSON ("/sessions"; others get it too)
    nonObject,     // 200, a JSON array whose second element is not an object ("/sessions")
    trickle,       // 200, Content-Length, then the body one byte at a time, `trickleMs` apart
  };

  struct Request {
    qint64 seq = 0;     // order among all fake phones' requests in this process
    quint16 port = 0;   // the phone that got it
    QString method;
    QString path;       // without the query
    QString target;     // path and raw query as sent ("/session?id=a%2Fb")
    QMap<QString, QString> query;  // decoded query parameters
    QMap<QString, QString> headers;
  };

  FakePhone();
  ~FakePhone();
  FakePhone(const FakePhone&) = delete;
  FakePhone& operator=(const FakePhone&) = delete;

  quint16 port() const { return port_; }
  PhoneEndpoint endpoint() const { return {QStringLiteral("127.0.0.1"), port_}; }
  QString baseAddress() const { return endpoint().baseAddress(); }

  // What "/ping" answers in the normal mode.
  QByteArray pingBody = "{\"app\":\"fernquill\",\"v\":1}";
  // "/sessions": these entries, or the raw bytes when set.
  QJsonArray sessions;
  std::optional<QByteArray> sessionsBody;
  // "/backup": this file (404 when empty or missing).
  QString backupZip;
  // "/session?id=": the file for each id (404 for an unknown id).
  QMap<QString, QString> bundles;
  // Where stallBody and truncated stop; negative means half the body.
  qint64 cutAt = -1;
  // The size of each piece of a streamed body.
  qint64 pieceBytes = 256 * 1024;
  // The pause before each byte of a trickled body.
  int trickleMs = 25;

  // The mode of one route ("/ping", "/sessions", "/session", "/backup"), or of
  // all of them.
  void setMode(const QString& path, Mode mode);
  void setModeAll(Mode mode);
  Mode mode(const QString& path) const;

  // Lets every stalled answer go on (stallHead answers normally, stallBody
  // drops the connection).
  void release();

  QList<Request> requests() const;
  // The targets of the requests, in order ("/ping", "/sessions", ...).
  QStringList targets() const;
  void clearLog();
  // How many stalled answers are waiting now.
  int stalledNow() const;

  // A 127.0.0.1 port that nothing listens on (bound and closed again), for a
  // candidate where no phone answers.
  static quint16 unusedPort();
  // Endpoints in order, for UsbLinkOptions::candidates.
  static std::vector<PhoneEndpoint> endpoints(std::initializer_list<const FakePhone*> phones);

 private:
  struct Shared;
  void route();

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<LoopbackServing> serving_;
  quint16 port_ = 0;
};

// Options whose candidates are `candidates`, with no adb and short limits, so
// that no test ever reaches a real phone, host or adb.
UsbLinkOptions fakePhoneOptions(std::vector<PhoneEndpoint> candidates, const QString& receiveFolder = {});

}  // namespace talvoren::test
