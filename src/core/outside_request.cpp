/*
 * Sets the request attributes shared by outside requests and bounds a reply's body: collect()
 * connects to the reply's header and data signals, and refuse() aborts the reply at most once when
 * the declared or received size passes the limit.
 */
#include "core/outside_request.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace talvoren {

void applyOutsideRequestPolicy(QNetworkRequest& request) {
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
}

std::shared_ptr<BoundedBody> BoundedBody::collect(QNetworkReply* reply, qint64 limit) {
  std::shared_ptr<BoundedBody> body(new BoundedBody(limit));
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, body] {
    bool known = false;
    // No Content-Length leaves known false, so only the byte count decides.
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && length > body->limit_) body->refuse(reply);
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body] { body->take(reply); });
  return body;
}

void BoundedBody::readRest(QNetworkReply* reply) { take(reply); }

void BoundedBody::take(QNetworkReply* reply) {
  if (tooLarge_) return;
  // One byte past the limit is enough to know.
  bytes_ += reply->read(limit_ + 1 - bytes_.size());
  // Reads up to limit + 1 minus what is held: with a limit of 1024 and 1000 held, 25 more make
  // 1025 and refuse.
  if (bytes_.size() > limit_) refuse(reply);
}

void BoundedBody::refuse(QNetworkReply* reply) {
  if (tooLarge_) return;
  tooLarge_ = true;
  reply->abort();
}

}  // namespace talvoren
