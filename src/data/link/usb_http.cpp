#include "data/link/usb_http.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <exception>
#include <vector>

#include "data/link/usb_link.h"

namespace talvoren {
namespace {

constexpr int kCancelPollMs = 50;
constexpr qint64 kPieceBytes = 256 * 1024;

QString seconds(int ms) {
  return ms % 1000 == 0 ? QString::number(ms / 1000) + QStringLiteral(" s") : QString::number(ms) + QStringLiteral(" ms");
}

// Qt's errors that only restate a status other than 2xx.
bool isStatusError(QNetworkReply::NetworkError error) {
  return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
         error == QNetworkReply::ProtocolInvalidOperationError ||
         (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

UsbLinkError transferError(const QString& message) { return UsbLinkError(UsbLinkError::Kind::transfer, message); }

// One running GET and the timers that bound it. Every signal handler below
// runs inside the local event loop; none lets an exception through Qt: the
// first failure is kept, the reply aborted and the loop left.
class Exchange {
 public:
  Exchange(QNetworkReply* reply, const UsbHttpLimits& limits, const UsbHttpClient::HeadHandler& onHead,
           const UsbHttpClient::DataHandler& onData, const std::atomic<bool>* canceled)
      : reply_(reply), limits_(limits), onHead_(onHead), onData_(onData), canceled_(canceled), piece_(kPieceBytes) {}

  UsbHttpHead run() {
    reply_->setReadBufferSize(limits_.readBufferBytes);
    setUpTimer(connect_, [this] {
      fail(std::make_exception_ptr(transferError(QStringLiteral("The phone did not accept a connection within ") +
                                                 seconds(limits_.connectMs) + u'.')));
    });
    setUpTimer(open_, [this] {
      fail(std::make_exception_ptr(
          transferError(QStringLiteral("The request to the phone could not be sent within ") +
                        seconds(limits_.requestOpenMs) + u'.')));
    });
    setUpTimer(head_, [this] {
      fail(std::make_exception_ptr(transferError(QStringLiteral("The phone did not answer within ") +
                                                 seconds(limits_.responseHeadMs) + u'.')));
    });
    setUpTimer(body_, [this] {
      fail(std::make_exception_ptr(transferError(QStringLiteral("The phone did not send its whole answer within ") +
                                                 seconds(limits_.bodyMs) + u'.')));
    });
    setUpTimer(stall_, [this] {
      fail(std::make_exception_ptr(transferError(QStringLiteral("The phone sent nothing for ") +
                                                 seconds(limits_.stallMs) + QStringLiteral("; the transfer stopped."))));
    });
    QObject::connect(&poll_, &QTimer::timeout, &loop_, [this] {
      if (canceled_ && canceled_->load())
        fail(std::make_exception_ptr(
            UsbLinkError(UsbLinkError::Kind::canceled, QStringLiteral("The transfer was cancelled."))));
    });
    poll_.start(kCancelPollMs);

    QObject::connect(reply_, &QNetworkReply::socketStartedConnecting, &loop_, [this] {
      if (limits_.connectMs > 0 && !sent_) connect_.start(limits_.connectMs);
    });
    QObject::connect(reply_, &QNetworkReply::requestSent, &loop_, [this] {
      sent_ = true;
      connect_.stop();
      open_.stop();
      if (limits_.responseHeadMs > 0 && !headSeen_) head_.start(limits_.responseHeadMs);
    });
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, &loop_, [this] { takeHead(); });
    QObject::connect(reply_, &QNetworkReply::readyRead, &loop_, [this] { drain(); });
    QObject::connect(reply_, &QNetworkReply::finished, &loop_, [this] { finish(); });

    if (limits_.requestOpenMs > 0) open_.start(limits_.requestOpenMs);
    restartStall();
    if (canceled_ && canceled_->load())
      throw UsbLinkError(UsbLinkError::Kind::canceled, QStringLiteral("The transfer was cancelled."));
    if (!done_) loop_.exec();
    stopTimers();
    if (error_) std::rethrow_exception(error_);
    return head;
  }

  UsbHttpHead head;

 private:
  template <class Fn>
  void setUpTimer(QTimer& timer, Fn fn) {
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop_, fn);
  }

  void stopTimers() {
    connect_.stop();
    open_.stop();
    head_.stop();
    body_.stop();
    stall_.stop();
    poll_.stop();
  }

  void restartStall() {
    if (limits_.stallMs > 0 && !done_) stall_.start(limits_.stallMs);
  }

  void takeHead() {
    if (headSeen_ || done_) return;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;  // not an HTTP head yet
    headSeen_ = true;
    connect_.stop();
    open_.stop();
    head_.stop();
    if (limits_.bodyMs > 0) body_.start(limits_.bodyMs);
    restartStall();
    head.status = status.toInt();
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    head.contentLength = length.isValid() ? length.toLongLong() : -1;
    try {
      if (!onHead_(head)) stop();
    } catch (...) {
      fail(std::current_exception());
    }
  }

  void drain() {
    if (done_) return;
    if (!headSeen_) takeHead();
    if (done_) return;
    restartStall();
    try {
      while (!done_) {
        const qint64 n = reply_->read(piece_.data(), static_cast<qint64>(piece_.size()));
        if (n <= 0) break;
        received_ += n;
        onData_(piece_.data(), n);
      }
    } catch (...) {
      fail(std::current_exception());
    }
  }

  void finish() {
    if (done_) return;
    if (!headSeen_ && reply_->error() == QNetworkReply::NoError) takeHead();
    drain();
    if (done_) return;
    if (!headSeen_ || (reply_->error() != QNetworkReply::NoError && !isStatusError(reply_->error()))) {
      // No answer, or one cut off or garbled on the way: the transport's own
      // text. (The status codes were handed on with the head.)
      fail(std::make_exception_ptr(transferError(reply_->errorString())));
      return;
    }
    if (head.contentLength >= 0 && received_ < head.contentLength) {
      fail(std::make_exception_ptr(transferError(QStringLiteral("The phone ended the transfer after %1 of %2 bytes.")
                                                     .arg(received_)
                                                     .arg(head.contentLength))));
      return;
    }
    done_ = true;
    loop_.quit();
  }

  // Both leave the reply running: the caller deletes it once the loop has
  // returned, which drops its connection. (Aborting it here, inside one of
  // its own signals, would report a second error on a reply that had one.)
  void stop() {
    if (done_) return;
    done_ = true;
    stopTimers();
    loop_.quit();
  }

  void fail(std::exception_ptr error) {
    if (done_) return;
    done_ = true;
    error_ = std::move(error);
    stopTimers();
    loop_.quit();
  }

  QNetworkReply* reply_;
  const UsbHttpLimits& limits_;
  const UsbHttpClient::HeadHandler& onHead_;
  const UsbHttpClient::DataHandler& onData_;
  const std::atomic<bool>* canceled_;
  std::vector<char> piece_;
  QEventLoop loop_;
  QTimer connect_, open_, head_, body_, stall_, poll_;
  std::exception_ptr error_;
  qint64 received_ = 0;
  bool sent_ = false;
  bool headSeen_ = false;
  bool done_ = false;
};

}  // namespace

UsbHttpClient::UsbHttpClient(std::shared_ptr<const std::atomic<bool>> canceled)
    : manager_(std::make_unique<QNetworkAccessManager>()), canceled_(std::move(canceled)) {
  // The phone is on the loopback address or a cable's own network: a system
  // proxy must never stand in between.
  manager_->setProxy(QNetworkProxy::NoProxy);
  manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

UsbHttpClient::~UsbHttpClient() = default;

UsbHttpHead UsbHttpClient::get(const QUrl& url, const UsbHttpLimits& limits, const HeadHandler& onHead,
                               const DataHandler& onData) {
  QNetworkRequest request(url);
  // A redirect is an answer other than 200, never a trip elsewhere.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  // The body is stored as sent, and its length must match its
  // Content-Length: no compressed answer is asked for (the network layer
  // would otherwise ask for one and inflate it unbounded).
  request.setRawHeader("Accept-Encoding", "identity");
  // Declared first, so deleted after the exchange has let go of it; deleting
  // a reply that still runs cuts its connection.
  std::unique_ptr<QNetworkReply> reply(manager_->get(request));
  Exchange exchange(reply.get(), limits, onHead, onData, canceled_.get());
  return exchange.run();
}

}  // namespace talvoren
