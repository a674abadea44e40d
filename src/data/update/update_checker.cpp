#include "data/update/update_checker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <utility>

#include "core/call_quietly.h"
#include "core/outside_request.h"
#include "data/prefs/service_config.h"
#include "texts/app_strings.h"

namespace talvoren {

namespace {

using Done = std::function<void(UpdateInfo)>;
using Failed = std::function<void(std::exception_ptr)>;

std::exception_ptr updateError(const QString& text) {
  return std::make_exception_ptr(UpdateError(text.toStdString()));
}

// The callbacks are the caller's code run from a Qt slot: nothing they throw
// may leave it.
void deliverFailure(const Failed& failed, std::exception_ptr error) { callQuietly(failed, std::move(error)); }

void deliverInfo(const Done& done, UpdateInfo info) { callQuietly(done, std::move(info)); }

// A failure found before any request: still handed over only after check()
// has returned, like every other answer.
void failLater(QObject* context, Failed failed, const QString& text) {
  QMetaObject::invokeMethod(
      context, [failed = std::move(failed), text] { deliverFailure(failed, updateError(text)); },
      Qt::QueuedConnection);
}

// The body as text: the character set the content type names; without one,
// UTF-8 for application/json and Latin-1 for everything else.
QString decodeBody(const QByteArray& contentType, const QByteArray& body) {
  const QList<QByteArray> parts = contentType.split(';');
  const QByteArray mimeType = parts.value(0).trimmed().toLower();
  QByteArray charset;
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QByteArray parameter = parts[i].trimmed();
    const qsizetype equals = parameter.indexOf('=');
    if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset") continue;
    charset = parameter.mid(equals + 1).trimmed();
    if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"')) charset = charset.mid(1, charset.size() - 2);
    break;
  }
  if (charset.isEmpty()) {
    if (mimeType == "application/json") return QString::fromUtf8(body);
    return QString::fromLatin1(body);
  }
  QStringDecoder decoder(charset.constData());
  if (!decoder.isValid())
    throw UpdateError("알 수 없는 문자 집합: " + QString::fromLatin1(charset).left(64).toStdString());
  return decoder.decode(body);
}

// "version", "url" or "notes": a text, or none when missing or null.
std::optional<QString> optionalText(const QJsonObject& object, const char* key) {
  const QJsonValue value = object.value(QLatin1String(key));
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  if (!value.isString()) throw UpdateError(std::string("버전 정보의 \"") + key + "\" 값 형식 오류");
  return value.toString();
}

UpdateInfo parseVersionFile(const QString& text, const QString& websiteUrl) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject())
    throw UpdateError("버전 정보가 JSON 객체가 아닙니다");
  const QJsonObject object = document.object();
  const QString version = optionalText(object, "version").value_or(QString()).trimmed();
  const QString url = optionalText(object, "url").value_or(QString()).trimmed();
  const QString notes = optionalText(object, "notes").value_or(QString()).trimmed();
  if (version.isEmpty()) throw UpdateError("버전 정보 형식 오류");

  UpdateInfo info;
  info.current = QString::fromLatin1(kAppVersion);
  info.latest = version;
  info.url = url.isEmpty() ? websiteUrl + QStringLiteral("/download") : url;
  if (!notes.isEmpty()) info.notes = notes;
  return info;
}

// One version part: its digits 0 to 9 as a number; none, or more than a
// signed 64-bit number holds, count as 0. Two such numbers never overflow
// when subtracted.
qint64 versionNumber(const QString& part) {
  QString digits;
  for (const QChar c : part)
    if (c >= u'0' && c <= u'9') digits.append(c);
  bool ok = false;
  const qint64 number = digits.toLongLong(&ok);
  return ok ? number : 0;
}

// What a finished reply amounts to; throws UpdateError for every failure.
UpdateInfo answerOf(QNetworkReply* reply, BoundedBody& body, bool timedOut, const QString& websiteUrl) {
  if (body.tooLarge()) throw UpdateError("버전 정보가 너무 큽니다");
  if (timedOut) throw UpdateError("버전 확인 시간 초과");
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) throw UpdateError("네트워크 오류: " + reply->errorString().toStdString());
  // Redirects are not followed: a 3xx is one more status that is not 200.
  if (status.toInt() != 200) throw UpdateError("서버 응답 오류(" + std::to_string(status.toInt()) + ")");
  // A connection lost inside the body still carries the status 200.
  if (reply->error() != QNetworkReply::NoError)
    throw UpdateError("네트워크 오류: " + reply->errorString().toStdString());
  body.readRest(reply);
  if (body.tooLarge()) throw UpdateError("버전 정보가 너무 큽니다");
  return parseVersionFile(decodeBody(reply->rawHeader("Content-Type"), body.bytes()), websiteUrl);
}

}  // namespace

bool UpdateInfo::updateAvailable() const { return UpdateChecker::_compareVersions(latest) > 0; }

void UpdateChecker::check(QObject* context, std::function<void(UpdateInfo)> done,
                          std::function<void(std::exception_ptr)> failed) {
  const QString websiteUrl = ServiceConfig::current().websiteUrl;
  if (websiteUrl.isEmpty()) {
    if (context) failLater(context, std::move(failed), QStringLiteral("웹 사이트 주소가 설정되지 않았습니다"));
    return;
  }
  check(websiteUrl, kDefaultTimeoutMs, context, std::move(done), std::move(failed));
}

void UpdateChecker::check(const QString& websiteUrl, int timeoutMs, QObject* context,
                          std::function<void(UpdateInfo)> done, std::function<void(std::exception_ptr)> failed) {
  if (!context) return;
  const QUrl address(websiteUrl + QLatin1String(kVersionPath), QUrl::StrictMode);
  if (websiteUrl.isEmpty() || !address.isValid() || address.host().isEmpty()) {
    failLater(context, std::move(failed), QStringLiteral("웹 사이트 주소가 올바르지 않습니다"));
    return;
  }

  // A manager per check, owned by the context: when the context goes, the
  // manager and its reply go with it and nothing is answered.
  auto* manager = new QNetworkAccessManager(context);
  manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  QNetworkRequest request(address);
  applyOutsideRequestPolicy(request);
  request.setRawHeader("Accept", "application/json");

  QNetworkReply* reply = manager->get(request);
  const std::shared_ptr<BoundedBody> body = BoundedBody::collect(reply, kMaxBodyBytes);
  auto timedOut = std::make_shared<bool>(false);

  // The reply's own transfer time-out only limits a pause between bytes; this
  // timer limits the whole request.
  auto* limit = new QTimer(reply);
  limit->setSingleShot(true);
  QObject::connect(limit, &QTimer::timeout, reply, [reply, timedOut] {
    *timedOut = true;
    reply->abort();
  });
  limit->start(std::max(0, timeoutMs));

  QObject::connect(reply, &QNetworkReply::finished, manager,
                   [manager, reply, body, timedOut, limit, websiteUrl, guard = QPointer<QObject>(context),
                    done = std::move(done), failed = std::move(failed)] {
                     limit->stop();
                     reply->deleteLater();
                     manager->deleteLater();
                     if (!guard) return;
                     std::exception_ptr error;
                     UpdateInfo info;
                     try {
                       info = answerOf(reply, *body, *timedOut, websiteUrl);
                     } catch (const std::exception&) {
                       error = std::current_exception();
                     } catch (...) {
                       error = updateError(QStringLiteral("버전 확인 실패"));
                     }
                     if (error)
                       deliverFailure(failed, std::move(error));
                     else
                       deliverInfo(done, std::move(info));
                   });
}

qint64 UpdateChecker::_compareVersions(const QString& latest) {
  const QStringList ours = QString::fromLatin1(kAppVersion).split(u'.');
  const QStringList theirs = latest.split(u'.');
  const qsizetype positions = std::max(ours.size(), theirs.size());
  for (qsizetype i = 0; i < positions; ++i) {
    const qint64 a = i < theirs.size() ? versionNumber(theirs[i]) : 0;
    const qint64 b = i < ours.size() ? versionNumber(ours[i]) : 0;
    if (a != b) return a - b;
  }
  return 0;
}

}  // namespace talvoren
