#pragma once

// What the program's requests to outside services (the account service, the
// maker's web site) share: no redirect is followed, no cookie is sent or
// kept, nothing is cached; and an answer's body is read as it arrives, never
// more than a fixed number of bytes.
//
//   QNetworkRequest request(address);
//   applyOutsideRequestPolicy(request);
//   QNetworkReply* reply = manager->get(request);
//   auto body = BoundedBody::collect(reply, 1024 * 1024);
//   ... on finished(): body->readRest(reply); body->tooLarge(); body->bytes();

#include <QByteArray>

#include <memory>

class QNetworkReply;
class QNetworkRequest;

namespace talvoren {

void applyOutsideRequestPolicy(QNetworkRequest& request);

class BoundedBody {
 public:
  // Collects `reply`'s body while it arrives. A declared length or a body
  // over `limit` bytes aborts the reply and marks the body too large.
  static std::shared_ptr<BoundedBody> collect(QNetworkReply* reply, qint64 limit);

  // After finished(): takes what is left in the reply, still bounded.
  void readRest(QNetworkReply* reply);

  bool tooLarge() const { return tooLarge_; }
  const QByteArray& bytes() const { return bytes_; }

 private:
  explicit BoundedBody(qint64 limit) : limit_(limit) {}
  void take(QNetworkReply* reply);
  void refuse(QNetworkReply* reply);

  qint64 limit_;
  QByteArray bytes_;
  bool tooLarge_ = false;
};

}  // namespace talvoren
