#include "data/link/usb_http.h"

#include <QElapsedTimer>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "data/link/usb_link.h"
#include "platform/tcp_connection.h"

namespace talvoren {
namespace {

// The longest single wait: the cancel flag is looked at least this often,
// beside the cut of the connection that reaches a wait at once.
constexpr int kWaitSliceMs = 100;
constexpr qint64 kMaxPieceBytes = 256 * 1024;
constexpr qint64 kMinPieceBytes = 4096;
// An answer's head (status line and headers) larger than this is refused;
// so are the interim answers ("100 Continue") before it, together, and a
// chunked body's trailer, all its lines together.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
// A phone sends one interim answer at most; a few more are borne.
constexpr int kMaxInterimAnswers = 8;
constexpr qint64 kNever = std::numeric_limits<qint64>::max();

QString seconds(int ms) {
  return ms % 1000 == 0 ? QString::number(ms / 1000) + QStringLiteral(" s") : QString::number(ms) + QStringLiteral(" ms");
}

UsbLinkError transferError(const QString& message) { return UsbLinkError(UsbLinkError::Kind::transfer, message); }

[[noreturn]] void throwCanceled() {
  throw UsbLinkError(UsbLinkError::Kind::canceled, QStringLiteral("The transfer was cancelled."));
}

// A point in the exchange's time (ms since its start) and what passing it
// means; kNever for a limit that is not set.
struct Limit {
  qint64 at = kNever;
  QString message;
};

Limit limitAfter(qint64 from, int ms, QString message) {
  if (ms <= 0) return {};
  return {from + ms, std::move(message)};
}

// Holds the connection where cancel() can cut it while a request runs.
class Attached {
 public:
  Attached(UsbCancel* cancel, TcpConnection* connection) : cancel_(cancel), connection_(connection) {
    if (cancel_) cancel_->attach(connection_);
  }
  ~Attached() {
    if (cancel_) cancel_->detach(connection_);
  }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  UsbCancel* cancel_;
  TcpConnection* connection_;
};

// One GET on its own connection.
class Exchange {
 public:
  Exchange(const UsbHttpLimits& limits, const UsbCancel* cancel)
      : limits_(limits),
        cancel_(cancel),
        piece_(static_cast<size_t>(std::clamp(limits.readBufferBytes, kMinPieceBytes, kMaxPieceBytes))) {
    clock_.start();
  }

  TcpConnection& connection() { return connection_; }

  UsbHttpHead run(const QUrl& url, const UsbHttpClient::HeadHandler& onHead,
                  const UsbHttpClient::DataHandler& onData) {
    if (canceled()) throwCanceled();
    const Limit open = limitAfter(0, limits_.requestOpenMs,
                                  QStringLiteral("The request to the phone could not be sent within ") +
                                      seconds(limits_.requestOpenMs) + u'.');
    lastByte_ = 0;

    // The connection.
    const Limit connect = limitAfter(0, limits_.connectMs,
                                     QStringLiteral("The phone did not accept a connection within ") +
                                         seconds(limits_.connectMs) + u'.');
    const Limit first = earliest({connect, open, stall()});
    const TcpConnection::Wait connected = connection_.connectTo(
        url.host(), static_cast<quint16>(url.port(80)),
        first.at == kNever ? std::numeric_limits<int>::max() : static_cast<int>(std::max<qint64>(0, first.at - now())));
    if (connected == TcpConnection::Wait::timedOut) throw transferError(first.message);
    settle(connected, QStringLiteral("Could not connect to the phone: "));

    // The request.
    QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    if (path.isEmpty()) path = "/";
    if (url.hasQuery()) path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: " + url.host().toLatin1() + ':' +
                               QByteArray::number(url.port(80)) +
                               // The body is stored as sent: never a compressed one.
                               "\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
    qint64 at = 0;
    while (at < request.size()) {
      waitFor(false, {open, stall()});
      const qint64 n = connection_.send(request.constData() + at, request.size() - at);
      if (n < 0) settle(TcpConnection::Wait::failed, QStringLiteral("Could not send the request to the phone: "));
      at += n;
    }

    // The head.
    const qint64 sent = now();
    const Limit head = limitAfter(sent, limits_.responseHeadMs,
                                  QStringLiteral("The phone did not answer within ") +
                                      seconds(limits_.responseHeadMs) + u'.');
    UsbHttpHead result = readHead(head);
    const Limit body = limitAfter(now(), limits_.bodyMs,
                                  QStringLiteral("The phone did not send its whole answer within ") +
                                      seconds(limits_.bodyMs) + u'.');
    if (!onHead(result)) return result;

    // The body.
    if (chunked_)
      readChunked(body, onData);
    else
      readPlain(body, result.contentLength, onData);
    return result;
  }

 private:
  qint64 now() const { return clock_.elapsed(); }
  bool canceled() const { return cancel_ && cancel_->canceled(); }

  Limit stall() const {
    return limitAfter(lastByte_, limits_.stallMs,
                      QStringLiteral("The phone sent nothing for ") + seconds(limits_.stallMs) +
                          QStringLiteral("; the transfer stopped."));
  }

  static Limit earliest(std::initializer_list<Limit> limits) {
    Limit first;
    for (const Limit& l : limits)
      if (l.at < first.at) first = l;
    return first;
  }

  // A wait that did not end ready: the cancel, or the transport's failure.
  void settle(TcpConnection::Wait wait, const QString& what) {
    if (wait == TcpConnection::Wait::ready) return;
    if (canceled()) throwCanceled();
    if (wait == TcpConnection::Wait::aborted) throw transferError(QStringLiteral("The connection to the phone was cut."));
    throw transferError(what + connection_.errorText());
  }

  // Waits until the connection can be read (or written), within `limits`.
  void waitFor(bool reading, std::initializer_list<Limit> limits) {
    while (true) {
      if (canceled()) throwCanceled();
      const Limit first = earliest(limits);
      const qint64 left = first.at == kNever ? kWaitSliceMs : first.at - now();
      if (left <= 0) throw transferError(first.message);
      const int slice = static_cast<int>(std::min<qint64>(left, kWaitSliceMs));
      const TcpConnection::Wait w = reading ? connection_.waitReadable(slice) : connection_.waitWritable(slice);
      if (w == TcpConnection::Wait::timedOut) continue;
      settle(w, QStringLiteral("The connection to the phone failed: "));
      return;
    }
  }

  // Reads what has come, within `limit` and the stall limit; 0 at the
  // phone's end of sending.
  qint64 receive(const Limit& limit) {
    waitFor(true, {limit, stall()});
    const qint64 n = connection_.receive(piece_.data(), static_cast<qint64>(piece_.size()));
    if (n < 0) settle(TcpConnection::Wait::failed, QStringLiteral("The connection to the phone failed: "));
    if (n > 0) lastByte_ = now();
    return n;
  }

  // Fills `pending_` until it holds a "\r\n" (at `end`), refusing a line
  // longer than `cap`; false at the end of the connection.
  bool lineIn(const Limit& limit, qsizetype& end, qsizetype cap) {
    while ((end = pending_.indexOf("\r\n")) < 0) {
      if (pending_.size() > cap) throw transferError(QStringLiteral("The phone's answer is malformed."));
      const qint64 n = receive(limit);
      if (n == 0) return false;
      pending_.append(piece_.data(), n);
    }
    return true;
  }

  UsbHttpHead readHead(const Limit& limit) {
    qsizetype headBytes = 0;  // of the interim answers before this one
    for (int interim = 0;; ++interim) {
      if (interim > kMaxInterimAnswers)
        throw transferError(QStringLiteral("The phone sent interim answers without end."));
      qsizetype end = -1;
      while ((end = pending_.indexOf("\r\n\r\n")) < 0) {
        if (headBytes + pending_.size() > kMaxHeadBytes)
          throw transferError(QStringLiteral("The phone's answer head is too large."));
        const qint64 n = receive(limit);
        if (n == 0) throw transferError(QStringLiteral("The phone closed the connection without an answer."));
        pending_.append(piece_.data(), n);
      }
      headBytes += end + 4;
      if (headBytes > kMaxHeadBytes) throw transferError(QStringLiteral("The phone's answer head is too large."));
      const QList<QByteArray> lines = pending_.left(end).split('\n');
      pending_.remove(0, end + 4);
      const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
      bool ok = false;
      const int code = status.value(1).toInt(&ok);
      if (!status.value(0).startsWith("HTTP/1.") || !ok || code < 100 || code > 999)
        throw transferError(QStringLiteral("The phone's answer is not HTTP."));
      // An interim answer ("100 Continue") comes before the real one.
      if (code < 200) continue;
      UsbHttpHead head;
      head.status = code;
      for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "transfer-encoding") {
          chunked_ = value.toLower().endsWith("chunked");
        } else if (name == "content-length") {
          const qint64 length = value.toLongLong(&ok);
          if (!ok || length < 0 || (head.contentLength >= 0 && head.contentLength != length))
            throw transferError(QStringLiteral("The phone's answer has an invalid length."));
          head.contentLength = length;
        }
      }
      if (chunked_) head.contentLength = -1;
      return head;
    }
  }

  void deliver(const char* data, qint64 size, const UsbHttpClient::DataHandler& onData) {
    if (size <= 0) return;
    received_ += size;
    onData(data, size);
  }

  // A body with its Content-Length, or up to the end of the connection.
  void readPlain(const Limit& limit, qint64 length, const UsbHttpClient::DataHandler& onData) {
    auto want = [&] { return length < 0 ? kNever : length - received_; };
    const qint64 first = std::min<qint64>(pending_.size(), want());
    deliver(pending_.constData(), first, onData);
    pending_.clear();
    while (want() > 0) {
      const qint64 n = receive(limit);
      if (n == 0) {
        if (length < 0) return;
        throw transferError(
            QStringLiteral("The phone ended the transfer after %1 of %2 bytes.").arg(received_).arg(length));
      }
      deliver(piece_.data(), std::min(n, want()), onData);
    }
  }

  // Chunks up to the last one and the trailer's end; a connection that ends
  // before that leaves the body broken.
  void readChunked(const Limit& limit, const UsbHttpClient::DataHandler& onData) {
    const auto broken = [] {
      return transferError(QStringLiteral("The phone ended the transfer before the end of its answer."));
    };
    while (true) {
      qsizetype end = -1;
      if (!lineIn(limit, end, 1024)) throw broken();
      QByteArray sizeText = pending_.left(end);
      pending_.remove(0, end + 2);
      const qsizetype semicolon = sizeText.indexOf(';');
      if (semicolon >= 0) sizeText.truncate(semicolon);
      bool ok = false;
      const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
      if (!ok || size < 0) throw transferError(QStringLiteral("The phone's answer is malformed."));
      if (size == 0) {
        // The trailer: lines up to an empty one, no more of them than a head.
        qsizetype trailer = 0;
        while (true) {
          if (!lineIn(limit, end, kMaxHeadBytes - trailer)) throw broken();
          pending_.remove(0, end + 2);
          if (end == 0) return;
          trailer += end + 2;
          if (trailer > kMaxHeadBytes) throw transferError(QStringLiteral("The phone's answer trailer is too large."));
        }
      }
      qint64 left = size;
      while (left > 0) {
        if (pending_.isEmpty()) {
          const qint64 n = receive(limit);
          if (n == 0) throw broken();
          pending_.append(piece_.data(), n);
        }
        const qint64 take = std::min<qint64>(left, pending_.size());
        deliver(pending_.constData(), take, onData);
        pending_.remove(0, take);
        left -= take;
      }
      if (!lineIn(limit, end, 2) || end != 0) throw broken();
      pending_.remove(0, 2);
    }
  }

  const UsbHttpLimits& limits_;
  const UsbCancel* cancel_;
  TcpConnection connection_;
  QElapsedTimer clock_;
  std::vector<char> piece_;
  QByteArray pending_;
  qint64 lastByte_ = 0;
  qint64 received_ = 0;
  bool chunked_ = false;
};

}  // namespace

void UsbCancel::cancel() {
  canceled_.store(true);
  const std::lock_guard<std::mutex> hold(mutex_);
  for (TcpConnection* c : live_) c->abort();
}

void UsbCancel::attach(TcpConnection* connection) {
  const std::lock_guard<std::mutex> hold(mutex_);
  live_.push_back(connection);
  if (canceled_.load()) connection->abort();
}

void UsbCancel::detach(TcpConnection* connection) {
  const std::lock_guard<std::mutex> hold(mutex_);
  live_.erase(std::remove(live_.begin(), live_.end(), connection), live_.end());
}

UsbHttpClient::UsbHttpClient(std::shared_ptr<UsbCancel> cancel) : cancel_(std::move(cancel)) {}

UsbHttpHead UsbHttpClient::get(const QUrl& url, const UsbHttpLimits& limits, const HeadHandler& onHead,
                               const DataHandler& onData) {
  if (url.scheme() != QLatin1String("http") || url.host().isEmpty())
    throw transferError(QStringLiteral("Not an address of the phone."));
  Exchange exchange(limits, cancel_.get());
  const Attached attached(cancel_.get(), &exchange.connection());
  return exchange.run(url, onHead, onData);
}

}  // namespace talvoren
