/*
 * Runs an HTTP server on the loopback address that answers GET requests for the update checker's
 * version file with whatever answer a test has scripted, plus a helper that fetches an address
 * through Qt's own network stack. A pre-routing handler logs each request, and one catch-all GET
 * handler then builds the answer. That handler may first block while answers are held, copies the
 * scripted answer under the mutex, and marks answers that have no type so a post-routing handler
 * can strip their Content-Type. Everything the test thread and the server threads share sits in
 * Shared.
 */
#include "support/fake_web_site.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "data/update/update_checker.h"
#include "platform/listen_socket.h"
#include "support/loopback_server.h"

namespace talvoren::test {

namespace {
// Marks, between the handler and the writer, an answer that goes without a
// Content-Type.
constexpr char kNoType[] = "X-Fake-No-Content-Type";
}  // namespace

// State shared by the test thread and the server's handler threads. Every field is read and
// written under mutex, and wake is signalled on release and on destruction.
struct FakeWebSite::Shared {
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  bool hold = false;
  // Bumped by each release(). A held answer waits until this differs from the value it saw on
  // arrival, so one release frees only the answers already waiting. With two waiting at 0, release
  // makes it 1 and both go; a third arriving later records 1 and waits for the next release.
  qint64 generation = 0;
  // Counts handlers blocked in wait right now; heldNow reports it.
  int held = 0;
  Answer answer;
  QList<Request> log;

  // Waits while held; answers false when the site is going away.
  bool waitWhileHeld() {
    std::unique_lock lock(mutex);
    if (!hold) return true;
    const qint64 started = generation;
    ++held;
    // The predicate also keeps a spurious wake-up from letting an answer go early.
    wake.wait(lock, [&] { return stopping || generation != started; });
    --held;
    return !stopping;
  }
};

FakeWebSite::FakeWebSite() : shared_(std::make_shared<Shared>()), server_(std::make_unique<httplib::Server>()) {
  server_->set_socket_options(exclusivePortOptions);
  server_->set_keep_alive_max_count(1);
  // A read of a client's request waits at most 2 s.
  server_->set_read_timeout(2, 0);
  route();
  // Listening starts only after the routes are set, so no request arrives before its handlers
  // exist.
  serving_ = std::make_unique<LoopbackServing>(*server_, "fake web site");
  port_ = serving_->port();
}

FakeWebSite::~FakeWebSite() {
  {
    std::lock_guard lock(shared_->mutex);
    // Stopping is set and the waiters are woken before serving_ is reset, because that reset joins
    // the server thread. The thread cannot end while a handler still blocks in waitWhileHeld;
    // woken handlers answer 503.
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  serving_.reset();
}

QString FakeWebSite::address() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

QString FakeWebSite::versionFileAddress() const { return address() + QLatin1String(UpdateChecker::kVersionPath); }

void FakeWebSite::setAnswer(const Answer& answer) {
  std::lock_guard lock(shared_->mutex);
  shared_->answer = answer;
}

FakeWebSite::Answer FakeWebSite::answer() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->answer;
}

void FakeWebSite::setHold(bool on) {
  std::lock_guard lock(shared_->mutex);
  shared_->hold = on;
}

void FakeWebSite::release() {
  {
    std::lock_guard lock(shared_->mutex);
    // Hold stays on, so answers that arrive after this still wait.
    ++shared_->generation;
  }
  shared_->wake.notify_all();
}

int FakeWebSite::heldNow() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->held;
}

QList<FakeWebSite::Request> FakeWebSite::requests() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->log;
}

void FakeWebSite::clearLog() {
  std::lock_guard lock(shared_->mutex);
  shared_->log.clear();
}

void FakeWebSite::route() {
  // The handlers keep their own pointer to the state, so it stays valid for as long as the server
  // holds them.
  auto shared = shared_;
  server_->set_pre_routing_handler([shared](const httplib::Request& req, httplib::Response&) {
    Request r;
    r.method = QString::fromStdString(req.method);
    r.path = QString::fromStdString(req.path);
    r.target = QString::fromStdString(req.target);
    for (const auto& [key, value] : req.headers)
      r.headers.insert(QString::fromStdString(key).toLower(), QString::fromStdString(value));
    std::lock_guard lock(shared->mutex);
    shared->log << r;
    // Unhandled lets routing go on, so every request is logged whatever its method or path.
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Matches every path; anything but the version file gets a 404 at once and is never held.
  server_->Get(".*", [shared](const httplib::Request& req, httplib::Response& res) {
    if (req.path != UpdateChecker::kVersionPath) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (!shared->waitWhileHeld()) {
      res.status = 503;
      return;
    }
    // Copied under the lock and used after it, so a setAnswer during this response cannot change
    // it half-built.
    Answer answer;
    {
      std::lock_guard lock(shared->mutex);
      answer = shared->answer;
    }
    res.status = answer.status;
    if (!answer.location.isEmpty()) res.set_header("Location", answer.location.toStdString());
    // An empty string when contentType is none; the chunked provider still takes a type argument.
    const std::string type = answer.contentType.value_or(QByteArray()).toStdString();
    if (answer.chunked) {
      // Copied into a shared pointer because the provider runs after this handler returns. offset
      // counts the bytes already sent, so a 150 KiB body goes out as 64, 64 and 22 KiB, then
      // done().
      auto body = std::make_shared<QByteArray>(answer.body);
      res.set_chunked_content_provider(type, [body](size_t offset, httplib::DataSink& sink) {
        const auto at = static_cast<qsizetype>(offset);
        if (at >= body->size()) {
          sink.done();
          return true;
        }
        const qsizetype n = std::min<qsizetype>(64 * 1024, body->size() - at);
        return sink.write(body->constData() + at, static_cast<size_t>(n));
      });
    } else {
      res.body = answer.body.toStdString();
      if (answer.contentType) res.set_header("Content-Type", type);
    }
    // Set for chunked and plain answers alike; the post-routing handler removes it together with
    // any Content-Type.
    if (!answer.contentType) res.set_header(kNoType, "1");
  });

  // The library adds "text/plain" to a body without a type; an answer
  // scripted without one must arrive without one.
  server_->set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.has_header(kNoType)) return;
    res.headers.erase(kNoType);
    res.headers.erase("Content-Type");
  });
}

// Polls the reply's finished flag and checks the deadline on each pass; on time-out the reply is
// aborted and deleted before the throw.
QByteArray plainGet(const QString& address, int timeoutMs) {
  QNetworkAccessManager manager;
  QNetworkRequest request{QUrl(address)};
  QNetworkReply* reply = manager.get(request);
  QTimer wakeUp;  // so that the time-out is seen even when nothing arrives
  wakeUp.start(50);
  QElapsedTimer clock;
  clock.start();
  while (!reply->isFinished()) {
    if (clock.elapsed() > timeoutMs) {
      reply->abort();
      delete reply;
      throw std::runtime_error("plain GET: time-out");
    }
    // Blocks until an event arrives, which wakeUp's ticks bring at least every 50 ms, so the
    // deadline is checked that often even on a silent connection.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
  const QByteArray body = reply->readAll();
  // A reply with no HTTP status gives 0 here. Only 200 with no network error counts, so a scripted
  // 404 or 500 throws.
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const bool ok = reply->error() == QNetworkReply::NoError && status == 200;
  delete reply;
  if (!ok) throw std::runtime_error("plain GET: failed");
  return body;
}

}  // namespace talvoren::test
