#pragma once

// The USB link's HTTP client: one blocking GET at a time over a plain TCP
// connection, on the calling worker thread, with no event loop: the limits
// and the cancel hold also while the application object is torn down (when
// no event reaches a worker any more). The body is handed on piece by piece
// as it arrives (at most one piece is read ahead), and every way the
// exchange can hang has a limit: the connection, the request being sent, the
// answer's head, the body as a whole, and the longest pause without a byte.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace talvoren {

class TcpConnection;

struct UsbHttpLimits {
  int connectMs = 0;       // from the start of the TCP connection to the request sent; 0: none
  int requestOpenMs = 0;   // from the call to the request sent; 0: none
  int responseHeadMs = 0;  // from the request sent to the answer's head; 0: none
  int bodyMs = 0;          // from the answer's head to the body's last byte; 0: none
  int stallMs = 0;         // the longest pause without a byte, the head included; 0: none
  qint64 readBufferBytes = 1024 * 1024;
};

// What arrived before the body: the status and the Content-Length (-1 when
// the phone sent none).
struct UsbHttpHead {
  int status = 0;
  qint64 contentLength = -1;
};

// The cancel of a USB link's requests, shared by every copy of one
// receiver. cancel() reaches a request under way directly, from any thread:
// the flag is set and its connection cut, so that its wait ends at once.
class UsbCancel {
 public:
  void cancel();
  bool canceled() const { return canceled_.load(); }

  // The connection of a request under way; cut at once should cancel()
  // come (also when it came before).
  void attach(TcpConnection* connection);
  void detach(TcpConnection* connection);

 private:
  std::atomic<bool> canceled_{false};
  std::mutex mutex_;
  std::vector<TcpConnection*> live_;
};

class UsbHttpClient {
 public:
  // `cancel`, when given, ends a request under way with
  // UsbLinkError::Kind::canceled.
  explicit UsbHttpClient(std::shared_ptr<UsbCancel> cancel = {});
  UsbHttpClient(const UsbHttpClient&) = delete;
  UsbHttpClient& operator=(const UsbHttpClient&) = delete;

  // Called with the head; answer false to stop here (the rest of the body is
  // dropped with the connection). May throw: the request is then ended and
  // the exception comes out of `get`.
  using HeadHandler = std::function<bool(const UsbHttpHead&)>;
  // Called with each piece of the body in order; may throw the same way.
  using DataHandler = std::function<void(const char* data, qint64 size)>;

  // Runs GET `url` (an "http" address with a numeric host) on a connection
  // of its own. Answers the head once the whole body has been handed on, or
  // once `onHead` answered false. Fails with UsbLinkError::Kind::transfer
  // for a connection failure, a limit passed, a body shorter than its
  // Content-Length or a broken one; with `canceled`; or with what a handler
  // threw.
  UsbHttpHead get(const QUrl& url, const UsbHttpLimits& limits, const HeadHandler& onHead,
                  const DataHandler& onData);

 private:
  std::shared_ptr<UsbCancel> cancel_;
};

}  // namespace talvoren
