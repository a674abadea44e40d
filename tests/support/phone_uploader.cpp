/*
 * Plays the phone's side of the link over one blocking QTcpSocket per request, so tests choose
 * every byte and pause the receiver sees. PhoneUploader takes host, port, key and id from the
 * pairing link. upload encrypts the keys header under that key and frames it; uploadBody and the
 * public uploadStreamed both pass into the private uploadStreamed, which sends the head, then the
 * body in pieces, with optional pauses, a cut-off or chunked framing. Connection then reads one
 * answer. Each Connection has one deadline shared by connecting, writing and reading.
 */
#include "support/phone_uploader.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "data/link/pairing_identity.h"
#include "support/phone_backup_builder.h"

namespace talvoren::test {
namespace {

// One connection to 127.0.0.1, blocking, with an overall deadline.
class Connection {
 public:
  // The clock starts before anything else, so connecting, every write and the read share the one
  // timeoutMs. Binding to fromAddress first sets the source address the server sees; if the bind
  // fails, connected_ stays false and error_ says why.
  Connection(int port, int timeoutMs, const QString& fromAddress = {}) : timeoutMs_(timeoutMs) {
    clock_.start();
    if (!fromAddress.isEmpty() && !socket_.bind(QHostAddress(fromAddress))) {
      error_ = "cannot send from " + fromAddress.toStdString() + ": " + socket_.errorString().toStdString();
      return;
    }
    socket_.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    connected_ = socket_.waitForConnected(left());
    if (!connected_) error_ = socket_.errorString().toStdString();
  }

  bool connected() const { return connected_; }
  const std::string& error() const { return error_; }

  // False once the peer has gone or the deadline passed; the answer may
  // still be waiting to be read.
  bool send(const char* data, qint64 size) {
    // Writes may take only part of the data, so the loop goes on until all of it is queued.
    // Waiting while more than 256 KiB is queued keeps memory bounded for big bodies; sent_ counts
    // only calls that finished.
    if (broken_) return false;
    qint64 at = 0;
    while (at < size) {
      const qint64 n = socket_.write(data + at, size - at);
      if (n < 0) return fail();
      at += n;
      // No event loop runs here to send what was written: a slow sender's
      // pieces go out as they are written, not in bursts.
      socket_.flush();
      while (socket_.bytesToWrite() > 256 * 1024)
        if (!socket_.waitForBytesWritten(left())) return fail();
    }
    sent_ += size;
    return true;
  }
  bool send(const QByteArray& b) { return send(b.constData(), b.size()); }

  bool drain() {
    // Blocks until the write queue is empty or the deadline passes; false once broken.
    while (!broken_ && socket_.bytesToWrite() > 0)
      if (!socket_.waitForBytesWritten(left())) return fail();
    return !broken_;
  }

  // Waits without sending, until `ms` pass or the peer closes or answers.
  void hold(int ms) {
    // Waits in slices of at most 50 ms and stops at the first readable data or when the state
    // leaves Connected; it reads nothing.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && socket_.state() == QAbstractSocket::ConnectedState) {
      if (socket_.waitForReadyRead(std::min<int>(50, ms))) break;
    }
  }

  // Reads one answer: status line, headers and a body of Content-Length
  // bytes (or up to the close).
  HttpResult readAnswer() {
    // The whole request goes out before the wait for an answer. The loop parses the head once,
    // when "\r\n\r\n" first appears, and stops when the body is complete, the peer has closed with
    // nothing left, or the deadline passes; otherwise it waits up to 200 ms. With the head ending
    // at index 100 and Content-Length 2, it needs 106 bytes.
    drain();
    QByteArray in = takeAvailable();
    HttpResult r;
    qsizetype headerEnd = -1;
    qint64 contentLength = -1;
    while (true) {
      if (headerEnd < 0) {
        headerEnd = in.indexOf("\r\n\r\n");
        if (headerEnd >= 0) contentLength = parseHead(in.left(headerEnd), r);
      }
      if (headerEnd >= 0 && contentLength >= 0 && in.size() - (headerEnd + 4) >= contentLength) break;
      if (socket_.state() != QAbstractSocket::ConnectedState && socket_.bytesAvailable() == 0) break;
      if (left() <= 0) break;
      socket_.waitForReadyRead(std::min(left(), 200));
      in += takeAvailable();
    }
    in += takeAvailable();
    // No complete head means no answer: status 0.
    if (headerEnd < 0) {
      r.status = 0;
      return r;
    }
    r.body = in.mid(headerEnd + 4);
    // Bytes beyond Content-Length are dropped; without one, the body is everything that arrived.
    if (contentLength >= 0) r.body.truncate(contentLength);
    return r;
  }

  bool expired() const { return left() <= 0; }
  // The peer has answered or gone: sending on is of no use.
  bool peerDone() { return socket_.bytesAvailable() > 0 || socket_.state() != QAbstractSocket::ConnectedState; }

  qint64 sent() const { return sent_; }
  std::string socketError() const { return socket_.errorString().toStdString(); }

 private:
  // What has arrived; a socket the peer has closed keeps what it had read.
  QByteArray takeAvailable() { return socket_.isOpen() ? socket_.readAll() : QByteArray(); }

  // Remaining milliseconds, clamped: a 15000 ms time-out after 15200 ms elapsed gives 0.
  int left() const { return std::max<int>(0, timeoutMs_ - static_cast<int>(clock_.elapsed())); }
  // Marks the connection broken, so later sends and drains fail at once.
  bool fail() {
    broken_ = true;
    return false;
  }

  // The status is the second space-separated word of the first line ("HTTP/1.1 413 Payload Too
  // Large" gives 413). Lines are split on '\n' and trimmed, which drops the '\r'. Names are
  // compared in lower case; a later Content-Length wins, and none gives -1.
  static qint64 parseHead(const QByteArray& head, HttpResult& r) {
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
    r.status = status.size() >= 2 ? status[1].toInt() : 0;
    qint64 length = -1;
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      if (colon < 0) continue;
      const QByteArray name = line.left(colon).trimmed().toLower();
      const QByteArray value = line.mid(colon + 1).trimmed();
      if (name == "content-length") length = value.toLongLong();
      if (name == "content-type") r.contentType = value;
    }
    return length;
  }

  QTcpSocket socket_;
  QElapsedTimer clock_;
  int timeoutMs_;
  bool connected_ = false;
  bool broken_ = false;
  qint64 sent_ = 0;
  std::string error_;
};

QByteArray requestHead(const QByteArray& method, const QByteArray& path, int port,
                       const QList<QByteArray>& headers) {
  QByteArray head = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
  for (const QByteArray& h : headers) head += h + "\r\n";
  return head + "\r\n";
}

}  // namespace

PhoneUploader::PhoneUploader(const QString& link) {
  const auto parts = parsePairingLink(link);
  // A link that does not parse leaves valid_ false, and uploads then fail without connecting.
  if (!parts) return;
  valid_ = true;
  host_ = parts->host;
  port_ = parts->port;
  key_ = parts->key;
  id_ = parts->id;
}

QByteArray PhoneUploader::encryptHeader(const QByteArray& key, const QByteArray& keysJson) {
  // Only 32-byte keys pass, although encryptChunk would also take 16 or 24.
  if (key.size() != 32) throw std::invalid_argument("AES-256 needs a 32-byte key");
  return encryptChunk(key, keysJson);
}

// 300 gives 00 00 01 2C.
QByteArray PhoneUploader::bigEndian32(quint32 n) {
  QByteArray out(4, '\0');
  out[0] = static_cast<char>((n >> 24) & 0xFF);
  out[1] = static_cast<char>((n >> 16) & 0xFF);
  out[2] = static_cast<char>((n >> 8) & 0xFF);
  out[3] = static_cast<char>(n & 0xFF);
  return out;
}

QByteArray PhoneUploader::body(const QByteArray& header, const QByteArray& zip) {
  return bigEndian32(static_cast<quint32>(header.size())) + header + zip;
}

UploadResult PhoneUploader::upload(const QByteArray& zip, const QByteArray& keysJson,
                                   const UploadOptions& options) const {
  return uploadBody(body(encryptHeader(key_, keysJson), zip), options);
}

// rawBody true adds no length prefix: the array is the whole body, served to the loop in slices by
// offset.
UploadResult PhoneUploader::uploadBody(const QByteArray& bodyBytes, const UploadOptions& options) const {
  return uploadStreamed(
      {}, bodyBytes.size(),
      [&](qint64 offset, char* buffer, qint64 size) {
        const qint64 n = std::min<qint64>(size, bodyBytes.size() - offset);
        std::copy_n(bodyBytes.constData() + offset, n, buffer);
        return n;
      },
      options, /*rawBody=*/true);
}

UploadResult PhoneUploader::uploadStreamed(const QByteArray& header, qint64 zipLength,
                                           const std::function<qint64(qint64, char*, qint64)>& zipPiece,
                                           const UploadOptions& options) const {
  return uploadStreamed(header, zipLength, zipPiece, options, false);
}

UploadResult PhoneUploader::uploadStreamed(const QByteArray& header, qint64 zipLength,
                                           const std::function<qint64(qint64, char*, qint64)>& zipPiece,
                                           const UploadOptions& options, bool rawBody) const {
  UploadResult result;
  if (!valid_) {
    result.error = "not a pairing link";
    return result;
  }
  // The prefix is 4 length bytes plus the header: a 60-byte header and a 1000-byte zip give a
  // total of 1064.
  const QByteArray prefix = rawBody ? QByteArray() : bigEndian32(static_cast<quint32>(header.size())) + header;
  const qint64 total = prefix.size() + zipLength;

  Connection c(port_, options.timeoutMs, options.fromAddress);
  if (!c.connected()) {
    result.error = c.error();
    return result;
  }
  // Chunked mode sends no Content-Length; contentLengthOverride lets the head claim a length other
  // than what follows.
  QList<QByteArray> headers{"Content-Type: application/octet-stream"};
  if (options.chunked)
    headers << "Transfer-Encoding: chunked";
  else
    headers << "Content-Length: " + QByteArray::number(options.contentLengthOverride.value_or(total));
  c.send(requestHead("POST", "/recv", port_, headers));
  // The head is drained before the pause, so it reaches the server first.
  if (options.pauseBeforeBodyMs > 0) {
    c.drain();
    c.hold(options.pauseBeforeBodyMs);
  }

  // A cut-off never exceeds the total; pieces are at least 1 byte.
  const qint64 limit = options.stopAfterBytes ? std::min(*options.stopAfterBytes, total) : total;
  const qint64 piece = std::max(1, options.pieceBytes);
  std::vector<char> buffer(static_cast<size_t>(piece));
  qint64 at = 0;
  bool ok = true;
  while (ok && at < limit) {
    // The delay comes only between pieces; sending stops once the peer has answered or closed, or
    // the deadline has passed.
    if (at > 0 && options.pieceDelayMs > 0) {
      ok = c.drain();
      if (ok) c.hold(options.pieceDelayMs);
      if (!ok || c.peerDone() || c.expired()) {
        ok = false;
        break;
      }
    }
    const qint64 want = std::min(piece, limit - at);
    qint64 got = 0;
    // A piece never mixes prefix and zip: got is capped at the prefix's end. With a 64-byte prefix
    // and 100-byte pieces, the first piece is 64 bytes and the zip starts at offset 0 in the next.
    // A zipPiece result of 0 or less ends the body early.
    if (at < prefix.size()) {
      got = std::min<qint64>(want, prefix.size() - at);
      std::copy_n(prefix.constData() + at, got, buffer.data());
    } else {
      got = zipPiece(at - prefix.size(), buffer.data(), want);
      if (got <= 0) break;
    }
    if (options.chunked) {
      // The chunk size goes in hex: 65536 is "10000".
      ok = c.send(QByteArray::number(got, 16) + "\r\n") && c.send(buffer.data(), got) && c.send("\r\n", 2);
    } else {
      ok = c.send(buffer.data(), got);
    }
    // `at` counts body bytes only, not chunk framing, and only after a send that succeeded.
    if (ok) at += got;
  }
  result.bytesSent = at;
  // After a cut-off, no final chunk is sent; the connection is held open instead. Otherwise a
  // chunked body ends with the zero chunk, but only if every send succeeded.
  if (options.stopAfterBytes) {
    c.drain();
    c.hold(options.holdMs);
  } else if (ok && options.chunked) {
    c.send("0\r\n\r\n", 5);
  }
  const HttpResult answer = c.readAnswer();
  result.status = answer.status;
  // With no answer, the socket's own error text says why.
  if (answer.status == 0) result.error = c.socketError();
  return result;
}

HttpResult PhoneUploader::request(const QByteArray& method, const QByteArray& path, const QByteArray& body) const {
  // Always a 15 s deadline; a failed connection gives a default HttpResult, status 0.
  Connection c(port_, 15000);
  if (!c.connected()) return {};
  QList<QByteArray> headers;
  // A POST gets Content-Length even with an empty body; the body follows the head.
  if (!body.isEmpty() || method == "POST") headers << "Content-Length: " + QByteArray::number(body.size());
  c.send(requestHead(method, path, port_, headers));
  if (!body.isEmpty()) c.send(body);
  HttpResult r = c.readAnswer();
  return r;
}

}  // namespace talvoren::test
