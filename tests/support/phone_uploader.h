#pragma once

// Stands in for the phone's side of the local-network link: takes a pairing
// link as the phone would scan it, builds the "/recv" body (4-byte
// big-endian N, the AES-256-GCM keys header under the link's key, then the
// zip) and POSTs it. The link's host is only parsed, never contacted: every
// request goes to 127.0.0.1 at the link's port.
//
//   PhoneUploader up(links.first());            // fails the test on a bad link
//   auto r = up.upload(zipBytes, keysJson);     // r.status == 200
//   auto r2 = up.uploadBody(PhoneUploader::body(..), {.chunked = true});
//
// Every call blocks until the answer arrives or the time-out passes; call it
// from a worker thread (std::async, QtConcurrent) when the receiver's thread
// must keep running to deliver its callback.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <string>

namespace talvoren::test {

struct UploadOptions {
  // Transfer-Encoding: chunked instead of a Content-Length.
  bool chunked = false;
  // Bytes per write (and per chunk when chunked).
  int pieceBytes = 64 * 1024;
  // Sent as "Content-Length" instead of the body's size (chunked false).
  std::optional<qint64> contentLengthOverride;
  // Stops after this many body bytes and then holds the connection open
  // without sending, until `holdMs` passes or the server closes it.
  std::optional<qint64> stopAfterBytes;
  int holdMs = 0;
  // Waits this long after the request's head before the first body byte.
  int pauseBeforeBodyMs = 0;
  // Waits this long before each body piece after the first: with
  // `pieceBytes` 1, a peer that trickles its body.
  int pieceDelayMs = 0;
  // The loopback address to send from ("127.0.0.2": another peer on the
  // network as the server sees it); empty: the system's choice.
  QString fromAddress;
  int timeoutMs = 15000;
};

struct UploadResult {
  int status = 0;       // 0: no answer (connection failed, cut or timed out)
  std::string error;    // what went wrong when status is 0
  qint64 bytesSent = 0; // body bytes written before the answer or the cut
};

struct HttpResult {
  int status = 0;
  QByteArray body;
  QByteArray contentType;
};

class PhoneUploader {
 public:
  // Parses the pairing link (host, port, key, id); a link that does not
  // parse gives valid() false.
  explicit PhoneUploader(const QString& link);
  bool valid() const { return valid_; }
  int port() const { return port_; }
  const QString& host() const { return host_; }  // parsed, never contacted
  const QByteArray& key() const { return key_; }
  const QString& id() const { return id_; }

  // 12 random nonce bytes | AES-256-GCM(keys) | 16-byte tag under the
  // 32-byte `key`, no associated data (the chunk layout).
  static QByteArray encryptHeader(const QByteArray& key, const QByteArray& keysJson);
  // N as 4 bytes, most significant first.
  static QByteArray bigEndian32(quint32 n);
  // bigEndian32(header.size()) + header + zip.
  static QByteArray body(const QByteArray& header, const QByteArray& zip);

  // The whole upload: encryptHeader under the link's key, then body().
  UploadResult upload(const QByteArray& zip, const QByteArray& keysJson, const UploadOptions& options = {}) const;
  // POSTs `body` as given to "/recv".
  UploadResult uploadBody(const QByteArray& body, const UploadOptions& options = {}) const;
  // Streams a body whose zip part comes from `zipPiece`, called with an
  // offset and a buffer to fill (returns bytes filled, 0 at the end) until
  // `zipLength` bytes are sent; memory stays bounded. Content-Length is
  // 4 + header + zipLength unless chunked.
  UploadResult uploadStreamed(const QByteArray& header, qint64 zipLength,
                              const std::function<qint64(qint64 offset, char* buffer, qint64 size)>& zipPiece,
                              const UploadOptions& options = {}) const;

  // Any request to 127.0.0.1 at the link's port ("GET", "/ping"); a POST
  // or a body gets a Content-Length.
  HttpResult request(const QByteArray& method, const QByteArray& path, const QByteArray& body = {}) const;

 private:
  UploadResult uploadStreamed(const QByteArray& header, qint64 zipLength,
                              const std::function<qint64(qint64 offset, char* buffer, qint64 size)>& zipPiece,
                              const UploadOptions& options, bool rawBody) const;

  bool valid_ = false;
  QString host_;
  int port_ = 0;
  QByteArray key_;
  QString id_;
};

}  // namespace talvoren::test
