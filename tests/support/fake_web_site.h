#pragma once

// A stand-in for the maker's web site: a real HTTP server (cpp-httplib) on
// 127.0.0.1 at an ephemeral port that serves the version file
// "/downloads/pc-version.json" the way a test scripts it: any status, any
// body, any content type or none at all, a redirect, a body without a
// length, or an answer held back.
//
//   FakeWebSite site;
//   site.setAnswer({.status = 200, .body = R"({"version":"1.0.7"})"});
//   UpdateChecker::check(site.address(), 2000, &context, done, failed);
//
// The answer is read under a lock when a request comes in, so it may change
// between requests. Held answers wait until release() or the site is
// destroyed; the destructor never waits on a client. Every request is logged.
// Every answer closes its connection, so no client keeps one open.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <memory>
#include <optional>
#include <thread>

namespace httplib {
class Server;
}

namespace talvoren::test {

class LoopbackServing;

class FakeWebSite {
 public:
  struct Answer {
    int status = 200;
    QByteArray body = R"({"version":"1.0.6"})";
    // Sent as Content-Type; none: no Content-Type header at all.
    std::optional<QByteArray> contentType = QByteArray("application/json");
    // Sent as Location when not empty (for a redirect).
    QByteArray location;
    // The body in chunks, without a Content-Length.
    bool chunked = false;
  };

  struct Request {
    QString method;
    QString path;                    // without the query
    QString target;                  // path and raw query as sent
    QMap<QString, QString> headers;  // names in lower case
  };

  FakeWebSite();
  ~FakeWebSite();
  FakeWebSite(const FakeWebSite&) = delete;
  FakeWebSite& operator=(const FakeWebSite&) = delete;

  quint16 port() const { return port_; }
  // "http://127.0.0.1:<port>": the web site address, without a trailing "/".
  QString address() const;
  // The version file's full address.
  QString versionFileAddress() const;

  void setAnswer(const Answer& answer);
  Answer answer() const;

  // While on, every answer waits until release() (or the site goes).
  void setHold(bool on);
  // Lets the answers held now go on.
  void release();
  // How many answers are held now.
  int heldNow() const;

  QList<Request> requests() const;
  void clearLog();

 private:
  struct Shared;
  void route();

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<LoopbackServing> serving_;
  quint16 port_ = 0;
};

// A plain GET of `address` with a QNetworkAccessManager of its own, running
// the calling thread's event loop until it ends: the yardstick for the
// update check. Throws std::runtime_error when it fails, is not 200, or
// takes longer than `timeoutMs`.
QByteArray plainGet(const QString& address, int timeoutMs = 10000);

}  // namespace talvoren::test
