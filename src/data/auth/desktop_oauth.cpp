#include "data/auth/desktop_oauth.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/call_quietly.h"
#include "core/thread_handoff.h"
#include "platform/listen_socket.h"
#include "platform/web_browser.h"

namespace talvoren {

namespace {

DesktopOAuth::Options& currentOptions() {
  static DesktopOAuth::Options options;
  return options;
}

using Socket = ListenSocket;

// What the request a worker is answering hands on, run once its answer is
// out and the connection closed: the UI thread closes the listener as soon
// as it has the code, which must not cut the browser's page short.
thread_local std::function<void()> t_afterAnswer;

// cpp-httplib's server with its connection handling replaced: exactly one
// request per connection under one read deadline, and every open connection
// can be cut at once (stop() alone only closes the listening socket and lets
// connections run to their time-outs).
class LoopbackServer : public httplib::Server {
 public:
  explicit LoopbackServer(int timeoutMs) : timeoutMs_(std::max(1, timeoutMs)) {}

  // stop() closes the listening socket only once the loop has started; a
  // server that bound but never got to listen would hold the port for the
  // rest of the run. Whoever takes the socket first closes it.
  void closeListeningSocket() {
    const ::socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) closeSocket(sock);
  }

  void dropConnections() {
    const std::lock_guard<std::mutex> hold(mutex_);
    dropping_ = true;
    for (Socket sock : open_) shutdownSocket(sock);
  }

 private:
  bool process_and_close_socket(::socket_t sock) override {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      if (dropping_) {
        closeSocket(sock);
        return false;
      }
      open_.insert(sock);
    }
    bool answered = false;
    t_afterAnswer = nullptr;
    try {
      DeadlineStream stream(sock, timeoutMs_, timeoutMs_, timeoutMs_);
      bool closedByClient = false;
      answered = process_request(stream, true, closedByClient, nullptr);
    } catch (...) {
    }
    // Closed under the lock: dropConnections() never shuts down a number
    // that the system has meanwhile given to another socket.
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      open_.erase(sock);
      shutdownSocket(sock);
      closeSocket(sock);
    }
    if (t_afterAnswer) std::exchange(t_afterAnswer, {})();
    return answered;
  }

  const int timeoutMs_;
  std::mutex mutex_;
  bool dropping_ = false;
  std::set<Socket> open_;
};

enum class Outcome { notFound, success, failure };

struct Classified {
  Outcome outcome = Outcome::notFound;
  std::string code;
};

// Only the browser coming back from the account service completes anything:
// a GET of "/" without a body, whose query has a non-empty "code" or an
// "error".
Classified classify(const httplib::Request& req) {
  if (req.method != "GET" || req.path != "/") return {};
  if (req.has_header("Transfer-Encoding")) return {};
  if (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0") return {};
  if (req.has_param("code")) {
    std::string code = req.get_param_value("code");
    if (!code.empty()) return {Outcome::success, std::move(code)};
  }
  if (req.has_param("error")) return {Outcome::failure, {}};
  return {};
}

void answerNotFound(httplib::Response& res) {
  res.status = 404;
  res.set_content("Not Found", "text/plain; charset=utf-8");
}

}  // namespace

// One bound listener. Shared by the UI thread's wait, `_server` and the
// listening thread, which keeps it until its last connection has ended; it
// holds no Qt object, so a listening thread that outlives the application
// touches nothing of it.
struct DesktopOAuth::Listener {
  explicit Listener(int timeoutMs) : server(timeoutMs) {}

  LoopbackServer server;
  std::mutex mutex;
  // Closed: nothing completes and nothing reaches the UI thread any more.
  bool closed = false;
  bool completed = false;
  // The wait on the UI thread, while it lives.
  QObject* relay = nullptr;
  std::atomic<bool> listenEnded{false};

  bool isClosed() {
    const std::lock_guard<std::mutex> hold(mutex);
    return closed;
  }

  // Never waits for a connection: the listening socket is closed, open
  // connections are cut, and the listening thread winds down on its own.
  void close() {
    {
      const std::lock_guard<std::mutex> hold(mutex);
      if (closed) return;
      closed = true;
      relay = nullptr;
    }
    server.dropConnections();
    server.stop();
    server.closeListeningSocket();
  }

  // Ends the wait that owns this listener, and forgets it as `_server` only
  // while it is still the running one (a later sign-in may have replaced it).
  static void retire(const std::shared_ptr<Listener>& listener) {
    listener->close();
    if (DesktopOAuth::_server == listener) DesktopOAuth::_server.reset();
  }

  // On a worker of the server.
  void answer(const httplib::Request& req, httplib::Response& res);
  void handOver(const std::optional<QString>& code);
};

namespace {

// The UI thread's half of one wait: the time limit, the callbacks and the
// clean-up. A child of the caller's context, so that it goes with it; the
// listener's queued hand-over is dropped with it.
class CodeWait : public QObject {
 public:
  CodeWait(QObject* context, std::function<void(std::optional<QString>)> done,
           std::function<void(std::exception_ptr)> failed)
      : QObject(context), context_(context), done_(std::move(done)), failed_(std::move(failed)) {
    timer_.setSingleShot(true);
    // A coarse timer may fire 5 % early: 9 seconds of a 180-second limit.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { finish(std::nullopt); });
  }

  // A context that goes first takes the listener with it.
  ~CodeWait() override { releaseListener(); }

  // `release` closes and forgets the wait's listener (it holds the
  // listener); `closed` tells whether it has been closed meanwhile.
  void attach(std::function<void()> release, std::function<bool()> closed) {
    release_ = std::move(release);
    listenerClosed_ = std::move(closed);
  }

  void startLimit(int ms) { timer_.start(std::max(0, ms)); }

  // From the listener: the first completing request has been answered. A
  // listener closed by cancel() meanwhile hands nothing on; the wait goes on
  // to its limit.
  void arrived(std::optional<QString> code) {
    if (listenerClosed_ && listenerClosed_()) return;
    finish(std::move(code));
  }

  void finish(std::optional<QString> code) {
    if (finished_) return;
    finished_ = true;
    timer_.stop();
    releaseListener();
    deliver([done = std::move(done_), failed = failed_, code = std::move(code)] {
      try {
        if (done) done(code);
      } catch (...) {
        if (failed) failed(std::current_exception());
      }
    });
  }

  void fail(std::exception_ptr error) {
    if (finished_) return;
    finished_ = true;
    timer_.stop();
    releaseListener();
    deliver([failed = std::move(failed_), done = std::move(done_), error] {
      if (failed)
        failed(error);
      else if (done)
        done(std::nullopt);
    });
  }

 private:
  void releaseListener() {
    if (release_) std::exchange(release_, {})();
  }

  // Never inside awaitCode itself, and only while the context lives.
  void deliver(std::function<void()> call) {
    QObject* target = context_ ? context_.data() : nullptr;
    if (target) {
      QMetaObject::invokeMethod(target, [call = std::move(call)] { callQuietly(call); }, Qt::QueuedConnection);
    }
    deleteLater();
  }

  QPointer<QObject> context_;
  std::function<void(std::optional<QString>)> done_;
  std::function<void(std::exception_ptr)> failed_;
  QTimer timer_;
  std::function<void()> release_;
  std::function<bool()> listenerClosed_;
  bool finished_ = false;
};

// Closes the running listener when the application object goes, before the
// program's statics: a listening thread left behind then finds its listener
// closed and calls nothing of Qt.
class AppGuard : public QObject {
 public:
  using QObject::QObject;
  ~AppGuard() override { DesktopOAuth::cancel(); }
};

void guardApplication() {
  static QPointer<QObject> guard;
  QCoreApplication* app = QCoreApplication::instance();
  if (!guard && app) guard = new AppGuard(app);
}

}  // namespace

void DesktopOAuth::Listener::answer(const httplib::Request& req, httplib::Response& res) {
  // The page is the only thing a browser keeps; nothing of the request
  // (its address carries the code) is echoed or sent on.
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Content-Type-Options", "nosniff");
  const Classified request = classify(req);
  if (request.outcome == Outcome::notFound) {
    answerNotFound(res);
    return;
  }
  // Held while the page is made, so that the application's teardown (which
  // closes the listener) waits for this rather than going on under it.
  const std::lock_guard<std::mutex> hold(mutex);
  if (closed) {
    answerNotFound(res);
    return;
  }
  const bool success = request.outcome == Outcome::success;
  res.status = 200;
  res.set_content(DesktopOAuth::_closePage(success, QLocale::system().name()).toStdString(),
                  "text/html; charset=utf-8");
  if (completed) return;
  completed = true;
  std::optional<QString> code;
  if (success) code = QString::fromStdString(request.code);
  t_afterAnswer = [this, code = std::move(code)] { handOver(code); };
}

void DesktopOAuth::Listener::handOver(const std::optional<QString>& code) {
  const std::lock_guard<std::mutex> hold(mutex);
  if (closed || !relay) return;
  auto* wait = static_cast<CodeWait*>(relay);
  postToThreadOf(relay, [wait, code] { wait->arrived(code); });
}

std::shared_ptr<DesktopOAuth::Listener> DesktopOAuth::_server;

DesktopOAuth::Options DesktopOAuth::options() { return currentOptions(); }

void DesktopOAuth::setOptionsForTesting(const Options& options) { currentOptions() = options; }

void DesktopOAuth::resetOptions() { currentOptions() = Options{}; }

QUrl DesktopOAuth::redirectAddress() {
  return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(currentOptions().port));
}

bool DesktopOAuth::listening() { return _server != nullptr; }

void DesktopOAuth::cancel() {
  std::shared_ptr<Listener> listener = std::move(_server);
  _server.reset();
  if (!listener) return;
  try {
    listener->close();
  } catch (...) {
  }
}

void DesktopOAuth::openExternal(const QUrl& address, std::function<void(bool)> answered) {
  WebBrowser::open(address, std::move(answered));
}

void DesktopOAuth::awaitCode(const QUrl& address, QObject* context, std::function<void(std::optional<QString>)> done,
                             std::function<void(std::exception_ptr)> failed) {
  cancel();
  if (!context) context = QCoreApplication::instance();
  if (!context) return;
  guardApplication();

  const Options opts = options();
  auto* wait = new CodeWait(context, std::move(done), std::move(failed));
  std::shared_ptr<Listener> listener;
  try {
    listener = std::make_shared<Listener>(opts.readTimeoutMs);
    LoopbackServer& server = listener->server;
    const int timeoutMs = std::max(1, opts.readTimeoutMs);
    server.set_socket_options(exclusivePortOptions);
    server.set_keep_alive_max_count(1);
    server.set_keep_alive_timeout(std::max(1, (timeoutMs + 999) / 1000));
    server.set_read_timeout(timeoutMs / 1000, (timeoutMs % 1000) * 1000);
    server.set_write_timeout(timeoutMs / 1000, (timeoutMs % 1000) * 1000);
    server.set_payload_max_length(1);
    // "Expect: 100-continue" is a body on its way: refused before it comes.
    server.set_expect_100_continue_handler([](const httplib::Request&, httplib::Response& res) {
      answerNotFound(res);
      return 404;
    });
    Listener* self = listener.get();
    server.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
      self->answer(req, res);
      return httplib::Server::HandlerResponse::Handled;
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      res.status = 500;
      res.body.clear();
    });

    std::weak_ptr<Listener> weak = listener;
    wait->attach([listener] { Listener::retire(listener); },
                 [weak] {
                   const std::shared_ptr<Listener> l = weak.lock();
                   return !l || l->isClosed();
                 });

    if (!server.bind_to_port("127.0.0.1", opts.port)) {
      wait->finish(std::nullopt);
      return;
    }
    {
      const std::lock_guard<std::mutex> hold(listener->mutex);
      listener->relay = wait;
    }
    std::thread([listener]() {
      try {
        listener->server.listen_after_bind();
      } catch (...) {
      }
      listener->listenEnded = true;
      // A loop that ended by itself (its socket failed) ends the wait.
      const std::lock_guard<std::mutex> hold(listener->mutex);
      if (listener->closed || !listener->relay) return;
      auto* relay = static_cast<CodeWait*>(listener->relay);
      postToThreadOf(relay, [relay] { relay->finish(std::nullopt); });
    }).detach();
    // stop() only closes a server whose loop has started; that takes
    // microseconds.
    QElapsedTimer started;
    started.start();
    while (!listener->server.is_running() && !listener->listenEnded && started.elapsed() < 5000)
      std::this_thread::sleep_for(std::chrono::microseconds(50));

    _server = listener;
    wait->startLimit(opts.waitMs);
    QPointer<CodeWait> guard(wait);
    openExternal(address, [guard](bool opened) {
      if (!opened && guard) guard->finish(std::nullopt);
    });
  } catch (...) {
    wait->fail(std::current_exception());
  }
}

QByteArray DesktopOAuth::_closePage(bool success, const QString& localeName) {
  const bool ko = localeName.toLower().startsWith(QLatin1String("ko"));
  QString title;
  QString message;
  if (success) {
    title = ko ? QStringLiteral("로그인 완료") : QStringLiteral("Login complete");
    message = ko ? QStringLiteral("이 창을 닫고 Talvoren 앱으로 돌아가세요.")
                 : QStringLiteral("You can close this window and return to the Talvoren app.");
  } else {
    title = ko ? QStringLiteral("로그인 실패") : QStringLiteral("Login failed");
    message = ko ? QStringLiteral("로그인이 완료되지 않았어요. 앱에서 다시 시도하세요.")
                 : QStringLiteral("Login did not complete. Please try again in the app.");
  }
  const QString page = QStringLiteral(
                           "<!DOCTYPE html>\n"
                           "<html lang=\"%1\">\n"
                           "<head>\n"
                           "<meta charset=\"utf-8\">\n"
                           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                           "<title>%2</title>\n"
                           "<style>\n"
                           "html, body { height: 100%; margin: 0; }\n"
                           "body { display: flex; flex-direction: column; align-items: center; "
                           "justify-content: center; text-align: center; background: #121212; color: #e6e1dc; "
                           "font-family: system-ui, -apple-system, \"Segoe UI\", \"Malgun Gothic\", sans-serif; }\n"
                           "h1 { font-size: 1.6em; font-weight: 600; margin: 0 0 0.6em; }\n"
                           "p { font-size: 1em; color: #c9c2bb; margin: 0 1.5em; }\n"
                           "</style>\n"
                           "</head>\n"
                           "<body>\n"
                           "<h1>%2</h1>\n"
                           "<p>%3</p>\n"
                           "</body>\n"
                           "</html>\n")
                           .arg(ko ? QStringLiteral("ko") : QStringLiteral("en"), title, message);
  return page.toUtf8();
}

}  // namespace talvoren
