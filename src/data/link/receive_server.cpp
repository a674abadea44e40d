#include "data/link/receive_server.h"

#include <httplib.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>

#include "core/app_paths.h"
#include "core/json_writer.h"
#include "data/workspace/file_cipher.h"
#include "platform/file_io.h"
#include "platform/folder_handle.h"
#include "platform/listen_socket.h"

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace talvoren {
namespace {

constexpr qint64 kWriteBuffer = qint64(1) << 20;
// After a refusal, up to this much of the rest of the body is read and
// dropped, so that the uploader gets its 500 instead of a reset connection.
constexpr qint64 kDrainLimit = qint64(1) << 20;

struct NonceBook {
  std::mutex mutex;
  std::set<QByteArray> taken;
};
// Never destroyed: a server thread may still finish an upload while the
// program's statics are torn down.
NonceBook& nonceBook() {
  static auto* book = new NonceBook;
  return *book;
}

// Received names are chosen under one lock, so two uploads of one
// millisecond never pick the same name; the exclusive create keeps out
// anything else that put a file there.
std::mutex& namesMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

bool nameTaken(const FolderHandle& folder, const QString& name) {
  const QFileInfo info(folder.pathOf(name));
  return info.exists() || info.isSymLink();
}

QString freeStem(const FolderHandle& folder, qint64 ms) {
  for (int i = 1;; ++i) {
    QString stem = QStringLiteral("wifi_") + QString::number(ms);
    if (i > 1) stem += u'-' + QString::number(i);
    if (!nameTaken(folder, stem + QStringLiteral(".zip")) && !nameTaken(folder, stem + QStringLiteral(".zip.part")))
      return stem;
  }
}

quint32 bigEndian32(const QByteArray& four) {
  const auto* b = reinterpret_cast<const unsigned char*>(four.constData());
  return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// What one "/recv" upload needs of its server.
struct UploadContext {
  const FileCipher& cipher;
  QString folder;
  qint64 maxBody;
  std::optional<qint64> contentLength;
  const std::atomic<bool>& stopping;
};

// One "/recv" body, fed piece by piece as it arrives: the length, the
// header (verified and its nonce reserved before anything is written), then
// the zip streamed into its ".part" file. Whatever fails removes the file
// and gives the nonce back.
class Upload {
 public:
  explicit Upload(const UploadContext& context) : c_(context) {}
  ~Upload() { abandon(); }
  Upload(const Upload&) = delete;
  Upload& operator=(const Upload&) = delete;

  // False: stop reading the body.
  bool feed(const char* data, size_t size) {
    if (c_.stopping.load()) {
      refuse();
      return false;
    }
    const auto n = static_cast<qint64>(size);
    received_ += n;
    if (state_ != State::Refused && received_ > c_.maxBody) refuse();
    if (state_ == State::Refused) return drain(n);
    qint64 at = 0;
    while (at < n && state_ != State::Refused) at += take(data + at, n - at);
    if (state_ == State::Refused) return drain(n - at);
    return true;
  }

  // After the whole body: true when the zip is in place under its final
  // name.
  bool finish() {
    if (state_ != State::Zip || c_.stopping.load()) {
      refuse();
      return false;
    }
    try {
      flush();
      if (!syncFd(fd_.get()) || !fd_.close()) throw std::system_error(errno, std::generic_category(), "write");
      const std::lock_guard<std::mutex> hold(namesMutex());
      QString finalName = stem_ + QStringLiteral(".zip");
      if (nameTaken(folder_, finalName)) finalName = freeStem(folder_, ms_) + QStringLiteral(".zip");
      folder_.rename(partName(), finalName);
      partOpen_ = false;
      folder_.sync();
      path_ = folder_.pathOf(finalName);
      state_ = State::Done;
      return true;
    } catch (const std::exception&) {
      refuse();
      return false;
    }
  }

  void refuse() {
    if (state_ == State::Done) return;
    state_ = State::Refused;
    abandon();
  }

  const QString& path() const { return path_; }
  std::shared_ptr<ReceivedKeys> takeKeys() { return std::move(keys_); }

 private:
  enum class State { Length, Header, Zip, Refused, Done };

  QString partName() const { return stem_ + QStringLiteral(".zip.part"); }

  // Takes what the current state can use of `n` bytes; returns how many.
  qint64 take(const char* data, qint64 n) {
    switch (state_) {
      case State::Length: {
        const qint64 used = std::min<qint64>(n, 4 - length_.size());
        length_.append(data, used);
        if (length_.size() == 4) startHeader();
        return used;
      }
      case State::Header: {
        const qint64 used = std::min<qint64>(n, headerLength_ - header_.size());
        header_.append(data, used);
        if (header_.size() == headerLength_) verifyHeader();
        return used;
      }
      case State::Zip:
        buffer_.append(data, n);
        if (buffer_.size() >= kWriteBuffer) flushOrRefuse();
        return n;
      case State::Refused:
      case State::Done:
        break;
    }
    return n;
  }

  void startHeader() {
    const quint32 n = bigEndian32(length_);
    if (n < quint32(WirelessReceiverOptions::kMinHeaderLength) ||
        n > quint32(WirelessReceiverOptions::kMaxHeaderLength) ||
        (c_.contentLength && 4 + qint64(n) > *c_.contentLength)) {
      refuse();
      return;
    }
    headerLength_ = static_cast<qint64>(n);
    header_.reserve(headerLength_);
    state_ = State::Header;
  }

  void verifyHeader() {
    QByteArray keys;
    try {
      keys = c_.cipher.decryptBytes(header_);
    } catch (const std::exception&) {
      refuse();
      return;
    }
    keys_ = std::make_shared<ReceivedKeys>(std::move(keys));
    nonce_ = header_.left(FileCipher::kNonceLength);
    if (!AcceptedNonces::reserve(nonce_)) {
      nonce_.clear();
      refuse();
      return;
    }
    try {
      openPart();
    } catch (const std::exception&) {
      refuse();
      return;
    }
    buffer_.reserve(kWriteBuffer + 64 * 1024);
    state_ = State::Zip;
  }

  void openPart() {
    folder_ = FolderHandle::openPrivate(c_.folder, true);
    ms_ = Clock::now().toMSecsSinceEpoch();
    const std::lock_guard<std::mutex> hold(namesMutex());
    for (int attempt = 0; attempt < 1000; ++attempt) {
      stem_ = freeStem(folder_, ms_);
      const int fd = openNoFollow(folder_.pathOf(partName()), O_WRONLY | O_CREAT | O_EXCL, kPrivateFileMode);
      if (fd >= 0) {
        fd_ = UniqueFd(fd);
        partOpen_ = true;
        return;
      }
      if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), "create the received file");
    }
    throw std::runtime_error("no free name for the received file");
  }

  void flush() {
    if (buffer_.isEmpty()) return;
    if (!writeAll(fd_.get(), buffer_)) throw std::system_error(errno, std::generic_category(), "write");
    buffer_.resize(0);
  }

  void flushOrRefuse() {
    try {
      flush();
    } catch (const std::exception&) {
      refuse();
    }
  }

  bool drain(qint64 n) {
    if (c_.stopping.load()) return false;
    drained_ += n;
    return drained_ <= kDrainLimit;
  }

  void abandon() {
    if (partOpen_) {
      fd_.close();
      folder_.removeQuietly(partName());
      partOpen_ = false;
    }
    if (!nonce_.isEmpty() && state_ != State::Done) {
      AcceptedNonces::release(nonce_);
      nonce_.clear();
    }
    if (keys_) keys_->clear();
    keys_.reset();
    buffer_ = QByteArray();
  }

  const UploadContext& c_;
  State state_ = State::Length;
  qint64 received_ = 0;
  qint64 drained_ = 0;
  QByteArray length_;
  qint64 headerLength_ = 0;
  QByteArray header_;
  QByteArray nonce_;
  std::shared_ptr<ReceivedKeys> keys_;
  FolderHandle folder_;
  qint64 ms_ = 0;
  QString stem_;
  UniqueFd fd_;
  bool partOpen_ = false;
  QByteArray buffer_;
  QString path_;
};

std::optional<qint64> contentLengthOf(const httplib::Request& req) {
  if (lower(req.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos) return std::nullopt;
  if (!req.has_header("Content-Length")) return std::nullopt;
  const std::string text = req.get_header_value("Content-Length");
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(text);
}

// The request path as sent, without the query and without decoding, so
// that "/p%69ng" is not "/ping".
std::string rawPath(const httplib::Request& req) {
  const std::string& target = req.target.empty() ? req.path : req.target;
  return target.substr(0, target.find('?'));
}

// An accepted upload waits here, on the server thread answering it, until
// its 200 has been written: the library calls its logger right after it has
// written an answer, and a server thread answers one request at a time.
struct AcceptedUpload {
  const void* run = nullptr;
  const httplib::Request* request = nullptr;
  QString path;
  std::shared_ptr<ReceivedKeys> keys;
};
thread_local std::optional<AcceptedUpload> t_accepted;

}  // namespace

// ---------------------------------------------------------------------------

void ReceivedKeys::clear() {
  if (bytes_.isEmpty()) return;
  // Through constData: the buffer that every implicit copy shares is wiped
  // in place instead of being detached from them.
  OPENSSL_cleanse(const_cast<char*>(bytes_.constData()), static_cast<size_t>(bytes_.size()));
  bytes_ = QByteArray();
}

bool AcceptedNonces::reserve(const QByteArray& nonce) {
  NonceBook& book = nonceBook();
  const std::lock_guard<std::mutex> hold(book.mutex);
  return book.taken.insert(nonce).second;
}

void AcceptedNonces::release(const QByteArray& nonce) {
  NonceBook& book = nonceBook();
  const std::lock_guard<std::mutex> hold(book.mutex);
  book.taken.erase(nonce);
}

void AcceptedNonces::forgetForTesting() {
  NonceBook& book = nonceBook();
  const std::lock_guard<std::mutex> hold(book.mutex);
  book.taken.clear();
}

// What outlives the receiver object: the server threads report here when
// they end, and deliver callbacks only while `owner` is set.
struct WirelessReceiver::Shared {
  std::mutex mutex;
  std::condition_variable idle;
  WirelessReceiver* owner = nullptr;
  int liveServers = 0;
};

// One start-to-stop of the server. Its listening thread holds it until the
// last connection has ended.
struct WirelessReceiver::Run {
  explicit Run(const QByteArray& key) : cipher(key) {}

  httplib::Server server;
  FileCipher cipher;
  std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> listenEnded{false};
  std::shared_ptr<Shared> shared;
  // Which start() of its receiver made it: an address may come back in a
  // later run, this number does not.
  quint64 generation = 0;
  QString id;
  QString folder;
  qint64 maxBody = 0;
  int port = 0;

  void answerPing(httplib::Response& res) const {
    JsonWriter w;
    w.beginObject().member("app", "talvoren").member("id", id).endObject();
    const QByteArray json = w.toUtf8();
    res.status = 200;
    res.set_content(json.toStdString(), "application/json; charset=utf-8");
  }

  void receive(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    res.status = 500;
    // A compressed body could expand past any bound; it is not read at all
    // (the library would inflate it while reading).
    const std::string encoding = lower(req.get_header_value("Content-Encoding"));
    if (!encoding.empty() && encoding != "identity") return;
    const std::optional<qint64> length = contentLengthOf(req);
    const UploadContext context{cipher, folder, maxBody, length, *stopping};
    Upload upload(context);
    // A body announced over the bound is refused before its first byte, and
    // drained like any refused body.
    if (length && (*length < 0 || *length > maxBody)) upload.refuse();
    const bool complete = reader([&](const char* data, size_t size) { return upload.feed(data, size); });
    if (!complete || !upload.finish()) return;
    res.status = 200;
    // Handed on by answered(), once the 200 is out: the owner may end the
    // flow as soon as it has the file.
    t_accepted = AcceptedUpload{this, &req, upload.path(), upload.takeKeys()};
  }

  // After the library has written the answer to `req` (the call does not
  // say whether the write succeeded).
  void answered(const httplib::Request& req) {
    if (!t_accepted) return;
    AcceptedUpload accepted = std::move(*t_accepted);
    t_accepted.reset();
    if (accepted.run == this && accepted.request == &req) deliver(accepted.path, std::move(accepted.keys));
  }

  // Queues the callback to the owner's thread; it runs only if the receiver
  // has not been stopped by then.
  void deliver(const QString& path, std::shared_ptr<ReceivedKeys> keys) const {
    const std::lock_guard<std::mutex> hold(shared->mutex);
    WirelessReceiver* owner = shared->owner;
    if (!owner || stopping->load()) return;
    QMetaObject::invokeMethod(
        owner,
        [owner, stop = stopping, path, keys = std::move(keys)]() mutable {
          if (stop->load()) return;
          const OnReceived callback = owner->onReceived_;
          if (callback) callback(path, std::move(keys));
        },
        Qt::QueuedConnection);
  }
};

WirelessReceiver::WirelessReceiver(OnReceived onReceived, WirelessReceiverOptions options, QObject* parent)
    : QObject(parent),
      onReceived_(std::move(onReceived)),
      options_(std::move(options)),
      shared_(std::make_shared<Shared>()) {
  shared_->owner = this;
}

WirelessReceiver::~WirelessReceiver() {
  {
    const std::lock_guard<std::mutex> hold(shared_->mutex);
    shared_->owner = nullptr;
  }
  stop();
}

void WirelessReceiver::_loadIdentity() {
  if (options_.identity && options_.identity->valid()) {
    identity_ = *options_.identity;
    return;
  }
  identity_ = PairingIdentityStore::load(options_.identityPath.isEmpty() ? PairingIdentityStore::defaultPath()
                                                                          : options_.identityPath);
}

QStringList WirelessReceiver::start() {
  if (run_) return _pairingStrings();
  if (!identity_.valid()) _loadIdentity();

  auto run = std::make_shared<Run>(identity_.key);
  run->shared = shared_;
  run->generation = ++runsStarted_;
  run->id = identity_.id;
  run->folder = options_.receivedFolder.isEmpty() ? privateTemporaryFolder(QStringLiteral("received"))
                                                  : options_.receivedFolder;
  run->maxBody = options_.maxBodyBytes;

  httplib::Server& server = run->server;
  const int timeoutMs = std::max(1, options_.readTimeoutMs);
  server.set_socket_options(exclusivePortOptions);
  // One request per connection: nothing idles between requests, and a
  // refused upload's unread rest never reads as a second request.
  server.set_keep_alive_max_count(1);
  server.set_keep_alive_timeout(std::max<time_t>(1, (timeoutMs + 999) / 1000));
  server.set_read_timeout(timeoutMs / 1000, (timeoutMs % 1000) * 1000);
  server.set_write_timeout(timeoutMs / 1000, (timeoutMs % 1000) * 1000);
  Run* self = run.get();
  server.set_pre_routing_handler([self](const httplib::Request& req, httplib::Response& res) {
    // An upload whose answer was never written is not handed on.
    t_accepted.reset();
    const std::string path = rawPath(req);
    if (req.method == "GET" && path == "/ping") {
      self->answerPing(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method == "POST" && path == "/recv") return httplib::Server::HandlerResponse::Unhandled;
    res.status = 404;
    return httplib::Server::HandlerResponse::Handled;
  });
  server.Post("/recv", [self](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) { self->receive(req, res, reader); });
  server.set_logger([self](const httplib::Request& req, const httplib::Response&) { self->answered(req); });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.body.clear();
  });

  const std::string host = options_.bindAddress.toStdString();
  int bound = -1;
  if (options_.port == 0)
    bound = server.bind_to_any_port(host);
  else if (server.bind_to_port(host, options_.port))
    bound = options_.port;
  if (bound <= 0)
    throw ReceiveServerError("cannot listen on " + host + " port " + std::to_string(options_.port));
  run->port = bound;

  {
    const std::lock_guard<std::mutex> hold(shared_->mutex);
    ++shared_->liveServers;
  }
  std::thread([run, shared = shared_]() mutable {
    run->server.listen_after_bind();
    run->listenEnded = true;
    const quint64 ended = run->generation;
    run.reset();  // the server and its handlers go before the report
    const std::lock_guard<std::mutex> hold(shared->mutex);
    --shared->liveServers;
    shared->idle.notify_all();
    if (WirelessReceiver* owner = shared->owner) {
      QMetaObject::invokeMethod(
          owner,
          [owner, ended] {
            // A server that ended by itself (its socket failed) is no
            // longer running either. A later start() may be running by
            // now, possibly at the old run's address: only the run that
            // ended is forgotten.
            if (owner->run_ && owner->run_->generation == ended) owner->run_.reset();
            if (!owner->run_) emit owner->finished();
          },
          Qt::QueuedConnection);
    }
  }).detach();

  // stop() can only close a server whose loop has started; that takes
  // microseconds.
  QElapsedTimer waited;
  waited.start();
  while (!server.is_running() && !run->listenEnded && waited.elapsed() < 5000)
    std::this_thread::sleep_for(std::chrono::microseconds(50));

  run_ = std::move(run);
  return _pairingStrings();
}

void WirelessReceiver::stop() {
  if (!run_) return;
  const std::shared_ptr<Run> run = std::move(run_);
  run->stopping->store(true);
  run->server.stop();
}

bool WirelessReceiver::isRunning() const { return run_ != nullptr; }

int WirelessReceiver::port() const { return run_ ? run_->port : 0; }

QString WirelessReceiver::pairingId() const { return identity_.id; }

bool WirelessReceiver::waitUntilIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return shared_->liveServers == 0; });
}

QStringList WirelessReceiver::_localIps() const {
  return options_.localAddresses ? options_.localAddresses() : localNetworkAddresses();
}

QStringList WirelessReceiver::_pairingStrings() const {
  if (!run_) return {};
  return pairingLinks(_localIps(), run_->port, identity_);
}

}  // namespace talvoren
