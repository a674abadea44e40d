/*
 * Runs a cpp-httplib server on a loopback port that answers GET on /ping, /sessions, /session and
 * /backup. A per-route Mode decides whether each answer is normal, fails, stalls, drips or cuts
 * its body short. A pre-routing handler logs every request first; the GET handler copies its
 * settings under the shared mutex, then builds a content provider that reads the body in pieces.
 * Stalls wait on a condition variable tied to a generation counter that release() bumps, and the
 * destructor wakes every waiter before stopping the server. fakePhoneOptions points the link at
 * such phones with short limits.
 */
#include "support/fake_phone.h"

#include <httplib.h>

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include "support/loopback_server.h"

namespace talvoren::test {
namespace {

// Shared by every phone in the process, so seq orders requests across several phones.
std::atomic<qint64> requestCounter{0};

// Only exact paths match; anything else gives an empty route, which finds no body and is answered
// 404.
QString routeOf(const std::string& path) {
  const QString p = QString::fromStdString(path);
  for (const char* route : {"/ping", "/sessions", "/session", "/backup"})
    if (p == QLatin1String(route)) return p;
  return {};
}

// A body to send: bytes in memory or a file read piece by piece.
struct Body {
  QByteArray bytes;
  QString file;
  qint64 size = 0;

  static Body ofBytes(QByteArray b) {
    Body body;
    body.size = b.size();
    body.bytes = std::move(b);
    return body;
  }
  static std::optional<Body> ofFile(const QString& path) {
    // An empty or missing path gives no body, which the handler turns into 404.
    if (path.isEmpty() || !QFile::exists(path)) return std::nullopt;
    Body body;
    body.file = path;
    // Measured once, when the body is made; reads are clamped to this size even if the file
    // changes later.
    body.size = QFile(path).size();
    return body;
  }
};

// Reads a body's bytes from `offset`, at most `length`; files stay open
// for the whole answer.
class BodyReader {
 public:
  explicit BodyReader(const Body& body) : body_(body) {
    if (!body_.file.isEmpty()) {
      // Shared, so the provider lambda's copies all use one open file; an unreadable file throws.
      file_ = std::make_shared<QFile>(body_.file);
      if (!file_->open(QIODevice::ReadOnly)) throw std::runtime_error("fake phone: cannot open " + body_.file.toStdString());
    }
  }
  QByteArray read(qint64 offset, qint64 length) {
    // Clamps to what is left: with size 10, offset 8 and length 5 it reads 2 bytes; an offset at
    // or past the end reads none.
    length = std::max<qint64>(0, std::min(length, body_.size - offset));
    if (file_) {
      file_->seek(offset);
      return file_->read(length);
    }
    return body_.bytes.mid(offset, length);
  }
  qint64 size() const { return body_.size; }

 private:
  Body body_;
  std::shared_ptr<QFile> file_;
};

}  // namespace

struct FakePhone::Shared {
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  // Bumped by release(). A waiter compares it with the value it saw on entry, so only those
  // already waiting are freed and later stalls wait again.
  qint64 generation = 0;
  int stalled = 0;
  QMap<QString, Mode> modes;
  QList<Request> log;

  // Waits until released or stopping; answers false when stopping.
  bool waitForRelease() {
    std::unique_lock lock(mutex);
    const qint64 started = generation;
    // Counted while blocked, for stalledNow().
    ++stalled;
    wake.wait(lock, [&] { return stopping || generation != started; });
    --stalled;
    return !stopping;
  }

  // Sleeps `ms` unless the phone goes first; answers false when stopping.
  bool pause(int ms) {
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
  }
};

FakePhone::FakePhone() : shared_(std::make_shared<Shared>()), server_(std::make_unique<httplib::Server>()) {
  // Short keep-alive and read time-outs. Routes are installed before serving starts, and the port
  // comes from the serving object.
  server_->set_keep_alive_timeout(1);
  server_->set_read_timeout(2, 0);
  route();
  serving_ = std::make_unique<LoopbackServing>(*server_, "fake phone");
  port_ = serving_->port();
}

FakePhone::~FakePhone() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  // Waiters are woken before the server is stopped; a stalled head then answers 503 and the
  // providers return false.
  serving_.reset();
}

void FakePhone::setMode(const QString& path, Mode mode) {
  std::lock_guard lock(shared_->mutex);
  shared_->modes[path] = mode;
}

void FakePhone::setModeAll(Mode mode) {
  std::lock_guard lock(shared_->mutex);
  for (const char* route : {"/ping", "/sessions", "/session", "/backup"}) shared_->modes[QLatin1String(route)] = mode;
}

FakePhone::Mode FakePhone::mode(const QString& path) const {
  std::lock_guard lock(shared_->mutex);
  return shared_->modes.value(path, Mode::normal);
}

void FakePhone::release() {
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->generation;
  }
  shared_->wake.notify_all();
}

QList<FakePhone::Request> FakePhone::requests() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->log;
}

QStringList FakePhone::targets() const {
  QStringList out;
  for (const Request& r : requests()) out << r.target;
  return out;
}

void FakePhone::clearLog() {
  std::lock_guard lock(shared_->mutex);
  shared_->log.clear();
}

int FakePhone::stalledNow() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->stalled;
}

quint16 FakePhone::unusedPort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("fake phone: no free port");
  // Port 0 lets the system pick a free port, which is read and then released again.
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

std::vector<PhoneEndpoint> FakePhone::endpoints(std::initializer_list<const FakePhone*> phones) {
  std::vector<PhoneEndpoint> out;
  for (const FakePhone* p : phones) out.push_back(p->endpoint());
  return out;
}

void FakePhone::route() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    Request r;
    r.seq = ++requestCounter;
    r.port = port_;
    r.method = QString::fromStdString(req.method);
    r.path = QString::fromStdString(req.path);
    r.target = QString::fromStdString(req.target);
    // Parameters arrive decoded; for a repeated key, QMap::insert keeps the last value.
    for (const auto& [key, value] : req.params) r.query.insert(QString::fromStdString(key), QString::fromStdString(value));
    for (const auto& [key, value] : req.headers)
      r.headers.insert(QString::fromStdString(key).toLower(), QString::fromStdString(value));
    std::lock_guard lock(shared_->mutex);
    shared_->log << r;
    // Unhandled lets routing go on, so every request of any method is logged before it is
    // answered.
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    const QString route = routeOf(req.path);
    Mode m = Mode::normal;
    std::optional<Body> body;
    qint64 cut = -1, piece = 0;
    int trickle = 0;
    {
      // Settings are copied under the lock, so the rest of the answer runs without it; piece is at
      // least 1 and the trickle delay at least 0.
      std::lock_guard lock(shared_->mutex);
      m = shared_->modes.value(route, Mode::normal);
      cut = cutAt;
      piece = std::max<qint64>(1, pieceBytes);
      trickle = std::max(0, trickleMs);
      if (route == QLatin1String("/ping")) {
        body = Body::ofBytes(m == Mode::notFernquill ? QByteArray("{\"app\":\"othernote\",\"v\":1}") : pingBody);
      } else if (route == QLatin1String("/sessions")) {
        body = Body::ofBytes(sessionsBody ? *sessionsBody : QJsonDocument(sessions).toJson(QJsonDocument::Compact));
      } else if (route == QLatin1String("/session")) {
        const QString id = QString::fromStdString(req.get_param_value("id"));
        // A missing or unknown id leaves no body, which gives 404.
        if (req.has_param("id") && bundles.contains(id)) body = Body::ofFile(bundles.value(id));
      } else if (route == QLatin1String("/backup")) {
        body = Body::ofFile(backupZip);
      }
    }
    // These two modes replace the body on whatever route they are set for.
    if (m == Mode::badJson) body = Body::ofBytes("[{\"id\": \"s1\", \"name\": ");
    if (m == Mode::nonObject) body = Body::ofBytes("[{\"id\": \"s1\", \"name\": \"a\"}, 42, {\"id\": \"s2\"}]");

    // Waits before any header is sent; a stop instead of a release answers 503.
    if (m == Mode::stallHead && !shared_->waitForRelease()) {
      res.status = 503;
      return;
    }
    // notFound and a missing body are checked first, so serverError on a route with no body still
    // gives 404.
    if (m == Mode::notFound || !body) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (m == Mode::serverError) {
      res.status = 500;
      res.set_content("internal error", "text/plain");
      return;
    }

    auto reader = std::make_shared<BodyReader>(*body);
    const qint64 size = reader->size();
    // Where the cut modes stop: with size 1000, cutAt -1 gives 500 and cutAt 2000 gives 1000;
    // every other mode sends the whole body.
    const qint64 stopAt = (m == Mode::stallBody || m == Mode::truncated || m == Mode::noLengthCut) ? (cut < 0 ? size / 2 : std::min(cut, size)) : size;
    res.status = 200;
    const char* type = route == QLatin1String("/ping") || route == QLatin1String("/sessions") ? "application/json"
                                                                                                : "application/zip";
    // Chunked answers of at most `piece` bytes; noLength ends with sink.done() once the full size
    // is sent.
    if (m == Mode::noLength || m == Mode::noLengthCut) {
      const bool cutShort = m == Mode::noLengthCut;
      res.set_chunked_content_provider(type, [reader, piece, size, stopAt, cutShort](size_t offset,
                                                                                     httplib::DataSink& sink) {
        const auto at = static_cast<qint64>(offset);
        if (cutShort && at >= stopAt) return false;  // no closing chunk: the stream just ends
        if (at >= size) {
          sink.done();
          return true;
        }
        const QByteArray bytes = reader->read(at, cutShort ? std::min(piece, stopAt - at) : piece);
        return sink.write(bytes.constData(), static_cast<size_t>(bytes.size()));
      });
      return;
    }
    auto shared = shared_;
    if (m == Mode::trickle) {
      // A head at once, then a body slow enough that only a limit on the
      // whole body ends it; a client that hangs up ends it too.
      res.set_content_provider(static_cast<size_t>(size), type,
                               [reader, trickle, shared](size_t offset, size_t, httplib::DataSink& sink) {
                                 // One byte per pause; a stop makes the provider return false, and
                                 // the answer is abandoned.
                                 if (!shared->pause(trickle)) return false;
                                 const QByteArray byte = reader->read(static_cast<qint64>(offset), 1);
                                 if (byte.isEmpty()) return false;
                                 return sink.write(byte.constData(), 1);
                               });
      return;
    }
    // Content-Length always announces the full size, so truncated and stallBody send fewer bytes
    // than announced. With size 1000, piece 300 and stopAt 500, the pieces are 300 and 200, then
    // the cut.
    res.set_content_provider(static_cast<size_t>(size), type,
                             [reader, piece, stopAt, m, shared](size_t offset, size_t length, httplib::DataSink& sink) {
                               const auto at = static_cast<qint64>(offset);
                               if (at >= stopAt) {
                                 // Past the cut: a stalled phone goes quiet, a
                                 // truncating one hangs up.
                                 if (m == Mode::stallBody) shared->waitForRelease();
                                 return false;
                               }
                               const qint64 n = std::min({static_cast<qint64>(length), piece, stopAt - at});
                               const QByteArray bytes = reader->read(at, n);
                               if (bytes.isEmpty()) return false;
                               return sink.write(bytes.constData(), static_cast<size_t>(bytes.size()));
                             });
  });
}

// Leaves adbPath empty and sets every limit to one second, except the stall limit of five seconds.
UsbLinkOptions fakePhoneOptions(std::vector<PhoneEndpoint> candidates, const QString& receiveFolder) {
  UsbLinkOptions options;
  options.candidates = std::move(candidates);
  options.adbPath = QString();  // no adb at all
  options.receiveFolder = receiveFolder;
  options.limits.connectMs = 1000;
  options.limits.requestOpenMs = 1000;
  options.limits.responseHeadMs = 1000;
  options.limits.stallMs = 5000;
  options.limits.adbWaitMs = 1000;
  return options;
}

}  // namespace talvoren::test
