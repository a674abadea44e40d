#include "data/link/receive_server.h"

#include <httplib.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>

#include "core/clock.h"
#include "core/json_writer.h"
#include "core/thread_handoff.h"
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
// Threads beyond the open connections' own: a connection that was cut, or
// closed as it came, still holds its thread for the moment its ending takes.
// The listening thread waits for one to end past both.
constexpr int kEndingThreads = 32;
// After an answer, what the client still sends (the rest of a refused body)
// is read and dropped this long at most, so that the uploader reads its 500
// instead of a reset connection.
constexpr int kLingerMs = 2000;
// The accepted nonces a book keeps at least; it is cut back to these once it
// holds twice as many.
constexpr int kKeptNonces = 4096;

// The accepted nonces of one pairing identity, as its file holds them, and
// the nonces of uploads under way.
struct NonceFile {
  bool loaded = false;
  std::set<QByteArray> spent;
  std::deque<QByteArray> order;  // `spent`, oldest first
  std::set<QByteArray> reserved;
};

struct NonceBook {
  std::mutex mutex;
  std::map<QString, NonceFile> files;
};
// Never destroyed: a server thread may still finish an upload while the
// program's statics are torn down.
NonceBook& nonceBook() {
  static auto* book = new NonceBook;
  return *book;
}

// The file holds whole 12-byte nonces one after the other; a torn last
// record (a write cut short) is ignored.
void loadNonces(const QString& path, NonceFile& file) {
  file.loaded = true;
  UniqueFd fd(openNoFollow(path, O_RDONLY));
  if (!fd.valid()) {
    if (errno == ENOENT) return;
    throw std::system_error(errno, std::generic_category(), "open the accepted uploads");
  }
  const std::optional<FileFacts> facts = factsOf(fd.get());
  if (!facts || !facts->regular) throw std::runtime_error("the accepted uploads are not a regular file");
  const qint64 records = facts->size / FileCipher::kNonceLength;
  QByteArray bytes(static_cast<qsizetype>(records * FileCipher::kNonceLength), '\0');
  if (!readAllAt(fd.get(), bytes.data(), bytes.size(), 0))
    throw std::system_error(errno, std::generic_category(), "read the accepted uploads");
  for (qint64 i = 0; i < records; ++i) {
    const QByteArray nonce = bytes.mid(static_cast<qsizetype>(i * FileCipher::kNonceLength), FileCipher::kNonceLength);
    if (file.spent.insert(nonce).second) file.order.push_back(nonce);
  }
}

void appendNonce(const QString& path, const QByteArray& nonce) {
  makePrivateDirs(QFileInfo(path).absolutePath());
  UniqueFd fd(openNoFollow(path, O_RDWR | O_CREAT, kPrivateFileMode));
  if (!fd.valid()) throw std::system_error(errno, std::generic_category(), "open the accepted uploads");
  const std::optional<FileFacts> facts = factsOf(fd.get());
  if (!facts || !facts->regular) throw std::runtime_error("the accepted uploads are not a regular file");
  const qint64 end = facts->size - facts->size % FileCipher::kNonceLength;
  if (!writeAllAt(fd.get(), nonce.constData(), nonce.size(), end) || !cutBack(fd.get(), end + nonce.size()) ||
      !syncFd(fd.get()))
    throw std::system_error(errno, std::generic_category(), "write the accepted uploads");
}

// Keeps the newest kKeptNonces, in memory and in the file (best effort: a
// file that cannot be rewritten only grows on).
void cutBackNonces(const QString& path, NonceFile& file) {
  if (file.order.size() < std::size_t(2 * kKeptNonces)) return;
  while (file.order.size() > std::size_t(kKeptNonces)) {
    file.spent.erase(file.order.front());
    file.order.pop_front();
  }
  QByteArray bytes;
  bytes.reserve(kKeptNonces * FileCipher::kNonceLength);
  for (const QByteArray& nonce : file.order) bytes += nonce;
  try {
    writeFileAtomic(path, bytes);
  } catch (const std::exception&) {
  }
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
  // The accepted nonces of the pairing identity.
  QString nonceBook;
  // Called once the header has verified: the connection is trusted.
  std::function<void()> verified;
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
    qint64 at = 0;
    while (at < n && state_ != State::Refused) at += take(data + at, n - at);
    // A refused body is not read on: the answer goes out at once.
    return state_ != State::Refused;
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
      finalName_ = finalName;
      folder_.sync();
      // Spent for good before the 200: a replay is refused also after a
      // restart. An upload whose nonce cannot be kept is not taken.
      if (!AcceptedNonces::commit(c_.nonceBook, nonce_)) throw std::runtime_error("the nonce could not be kept");
      path_ = folder_.pathOf(finalName);
      finalName_.clear();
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
    if (!AcceptedNonces::reserve(c_.nonceBook, nonce_)) {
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
    if (c_.verified) c_.verified();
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

  void abandon() {
    if (partOpen_) {
      fd_.close();
      folder_.removeQuietly(partName());
      partOpen_ = false;
    }
    if (!finalName_.isEmpty()) {
      folder_.removeQuietly(finalName_);
      finalName_.clear();
    }
    if (!nonce_.isEmpty() && state_ != State::Done) {
      AcceptedNonces::release(c_.nonceBook, nonce_);
      nonce_.clear();
    }
    if (keys_) keys_->clear();
    keys_.reset();
    buffer_ = QByteArray();
  }

  const UploadContext& c_;
  State state_ = State::Length;
  qint64 received_ = 0;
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
  // Renamed into place, not yet handed on.
  QString finalName_;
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

// Each connection on a thread of its own, so that a new connection never
// waits behind busy ones; the server bounds how many stay open.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(int maxThreads) : maxThreads_(maxThreads) {}

  void enqueue(std::function<void()> fn) override {
    {
      std::unique_lock<std::mutex> lock(state_->mutex);
      state_->changed.wait(lock, [this] { return state_->live < maxThreads_; });
      ++state_->live;
    }
    try {
      std::thread([state = state_, fn = std::move(fn)]() mutable {
        fn();
        fn = nullptr;
        const std::lock_guard<std::mutex> hold(state->mutex);
        --state->live;
        state->changed.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: this connection is served where it was taken.
      fn();
      const std::lock_guard<std::mutex> hold(state_->mutex);
      --state_->live;
      state_->changed.notify_all();
    }
  }

  // The accept loop has ended: waits for the connections still open.
  void shutdown() override {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->live == 0; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int live = 0;
  };
  const int maxThreads_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct ConnectionLimits {
  int deadlineMs = 0;
  int readMs = 0;
  int maxOpen = 0;
  int maxPerAddress = 0;
};

// cpp-httplib's server with its connection handling replaced: one request
// per connection, which has one deadline until it is trusted (its upload's
// header verified); then each read of the body waits at most the read
// time-out. A new connection past the limits cuts the oldest untrusted one
// (of its own address first), or is closed when none is left to cut.
class ReceiveHttpServer : public httplib::Server {
 public:
  explicit ReceiveHttpServer(const ConnectionLimits& limits)
      : deadlineMs_(std::max(1, limits.deadlineMs)),
        readMs_(std::max(1, limits.readMs)),
        maxOpen_(std::max(1, limits.maxOpen)),
        maxPerAddress_(std::max(1, limits.maxPerAddress)) {
    new_task_queue = [threads = maxOpen_ + kEndingThreads] { return new ConnectionThreads(threads); };
  }

  // Called by the upload this thread reads once its header has verified:
  // the connection is trusted, neither cut for room nor held to the
  // deadline any more.
  static void uploadVerified() {
    Open* open = t_open;
    if (!open) return;
    const std::lock_guard<std::mutex> hold(open->server->mutex_);
    open->trusted = true;
    open->stream->liftDeadline();
  }

 private:
  struct Open {
    ReceiveHttpServer* server = nullptr;
    ListenSocket sock{};
    DeadlineStream* stream = nullptr;
    std::string address;
    bool trusted = false;
    bool cut = false;
  };
  static thread_local Open* t_open;

  // Under mutex_: makes room for `fresh` within the limits; false when it is
  // the one to go, every other candidate being a verified upload.
  bool makeRoom(std::list<Open>::iterator fresh) {
    int open = 0;
    int fromAddress = 0;
    for (const Open& o : open_) {
      if (o.cut || &o == &*fresh) continue;
      ++open;
      if (o.address == fresh->address) ++fromAddress;
    }
    if (fromAddress >= maxPerAddress_) {
      if (!cutOldestUntrusted(fresh, &fresh->address)) return false;
      --open;
    }
    return open < maxOpen_ || cutOldestUntrusted(fresh, nullptr);
  }

  // Under mutex_: the oldest open connection that is not trusted, of
  // `address` when given, is cut; false when there is none.
  bool cutOldestUntrusted(std::list<Open>::iterator fresh, const std::string* address) {
    for (Open& o : open_) {
      if (&o == &*fresh || o.trusted || o.cut) continue;
      if (address && o.address != *address) continue;
      o.cut = true;
      shutdownSocket(o.sock);
      return true;
    }
    return false;
  }

  bool process_and_close_socket(::socket_t sock) override {
    DeadlineStream stream(sock, deadlineMs_, readMs_, readMs_);
    std::string address;
    int port = 0;
    stream.get_remote_ip_and_port(address, port);
    std::list<Open>::iterator open;
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      open = open_.insert(open_.end(), Open{this, sock, &stream, std::move(address)});
      if (!makeRoom(open)) {
        open_.erase(open);
        shutdownSocket(sock);
        closeSocket(sock);
        return false;
      }
    }
    t_open = &*open;
    bool answered = false;
    try {
      bool closedByClient = false;
      answered = process_request(stream, true, closedByClient, nullptr);
    } catch (...) {
    }
    t_open = nullptr;
    if (answered) linger(sock);
    // Closed under the lock: a cut never shuts down a number that the system
    // has meanwhile given to another socket.
    const std::lock_guard<std::mutex> hold(mutex_);
    open_.erase(open);
    shutdownSocket(sock);
    closeSocket(sock);
    return answered;
  }

  // The answer is out: the client reads it to its end while what it still
  // sends is dropped, for kLingerMs at most.
  static void linger(ListenSocket sock) {
    shutdownSending(sock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerMs);
    char sink[64 * 1024];
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0 || !waitReadable(sock, static_cast<int>(left))) return;
      if (::recv(sock, sink, static_cast<int>(sizeof sink), 0) <= 0) return;
    }
  }

  const int deadlineMs_;
  const int readMs_;
  const int maxOpen_;
  const int maxPerAddress_;
  std::mutex mutex_;
  std::list<Open> open_;
};

thread_local ReceiveHttpServer::Open* ReceiveHttpServer::t_open = nullptr;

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

QString AcceptedNonces::bookPathFor(const QString& identityPath) {
  return QFileInfo(identityPath).absolutePath() + QStringLiteral("/talvoren_wireless_nonces.bin");
}

bool AcceptedNonces::reserve(const QString& book, const QByteArray& nonce) {
  NonceBook& books = nonceBook();
  const std::lock_guard<std::mutex> hold(books.mutex);
  NonceFile& file = books.files[book];
  try {
    if (!file.loaded) loadNonces(book, file);
  } catch (const std::exception&) {
    // Unreadable: nothing can be told apart from a replay.
    file.loaded = false;
    return false;
  }
  if (file.spent.count(nonce)) return false;
  return file.reserved.insert(nonce).second;
}

bool AcceptedNonces::commit(const QString& book, const QByteArray& nonce) {
  NonceBook& books = nonceBook();
  const std::lock_guard<std::mutex> hold(books.mutex);
  NonceFile& file = books.files[book];
  if (!file.reserved.count(nonce)) return false;
  try {
    appendNonce(book, nonce);
  } catch (const std::exception&) {
    return false;
  }
  file.reserved.erase(nonce);
  if (file.spent.insert(nonce).second) file.order.push_back(nonce);
  cutBackNonces(book, file);
  return true;
}

void AcceptedNonces::release(const QString& book, const QByteArray& nonce) {
  NonceBook& books = nonceBook();
  const std::lock_guard<std::mutex> hold(books.mutex);
  const auto found = books.files.find(book);
  if (found != books.files.end()) found->second.reserved.erase(nonce);
}

void AcceptedNonces::forgetForTesting() {
  NonceBook& books = nonceBook();
  const std::lock_guard<std::mutex> hold(books.mutex);
  books.files.clear();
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
  Run(const QByteArray& key, const ConnectionLimits& limits) : server(limits), cipher(key) {}

  ReceiveHttpServer server;
  FileCipher cipher;
  std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> listenEnded{false};
  std::shared_ptr<Shared> shared;
  // Which start() of its receiver made it: an address may come back in a
  // later run, this number does not.
  quint64 generation = 0;
  QString id;
  QString folder;
  QString nonceBook;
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
    // Every way out but the accepted upload answers 500: also a body left
    // unread, which the library would answer 400.
    res.status = 500;
    // A compressed body could expand past any bound; it is not read at all
    // (the library would inflate it while reading).
    const std::string encoding = lower(req.get_header_value("Content-Encoding"));
    if (!encoding.empty() && encoding != "identity") return;
    const std::optional<qint64> length = contentLengthOf(req);
    const UploadContext context{cipher, folder, maxBody, length, *stopping, nonceBook,
                                [] { ReceiveHttpServer::uploadVerified(); }};
    Upload upload(context);
    // A body announced over the bound is refused before its first byte.
    if (length && (*length < 0 || *length > maxBody)) {
      upload.refuse();
      return;
    }
    const bool complete = reader([&](const char* data, size_t size) { return upload.feed(data, size); });
    if (!complete || !upload.finish()) {
      res.status = 500;
      return;
    }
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
    postToThreadOf(owner, [owner, stop = stopping, path, keys = std::move(keys)]() mutable {
      if (stop->load()) return;
      const OnReceived callback = owner->onReceived_;
      if (callback) callback(path, std::move(keys));
    });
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

  auto run = std::make_shared<Run>(identity_.key,
                                   ConnectionLimits{options_.verifyDeadlineMs, options_.readTimeoutMs,
                                                    options_.maxOpenConnections, options_.maxOpenPerAddress});
  run->shared = shared_;
  run->generation = ++runsStarted_;
  run->id = identity_.id;
  run->folder = options_.receivedFolder.isEmpty() ? privateTemporaryFolder(QStringLiteral("received"))
                                                  : options_.receivedFolder;
  run->nonceBook = AcceptedNonces::bookPathFor(
      options_.identityPath.isEmpty() ? PairingIdentityStore::defaultPath() : options_.identityPath);
  run->maxBody = options_.maxBodyBytes;

  httplib::Server& server = run->server;
  server.set_socket_options(exclusivePortOptions);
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
      postToThreadOf(owner, [owner, ended] {
        // A server that ended by itself (its socket failed) is no longer
        // running either. A later start() may be running by now, possibly at
        // the old run's address: only the run that ended is forgotten.
        if (owner->run_ && owner->run_->generation == ended) owner->run_.reset();
        if (!owner->run_) emit owner->finished();
      });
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
