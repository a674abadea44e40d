/*
 * Sends JSON POSTs to the account service, turns token answers into sessions and has the store
 * write them on a worker. A sign-in runs post() → status check → _parse() → store() → the caller's
 * callback. Each callback is wrapped by guarded(), so it runs only while its context lives, and
 * liveWhile() checks the same context again between steps, so a cancelled sign-in stores nothing.
 * authorizeUrl() must come before completeWithCode(): it sets codeVerifier_, which the exchange
 * sends and, on success, clears. restore() and signOut() only hand the store's read or clear to
 * runAsync.
 */
#include "data/auth/auth_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/json_writer.h"
#include "core/outside_request.h"
#include "data/auth/auth_store.h"
#include "data/auth/desktop_oauth.h"
#include "db/async.h"

namespace talvoren {
namespace {

// 64 random bytes become 86 Base64url characters: 64 = 21×3 + 1, so 21×4 + 2 characters once the
// padding is dropped.
constexpr int kVerifierBytes = 64;

// Keeps no cookie and sends none: the service's answers set none that the
// program needs, and nothing of one sign-in reaches the next request.
class NoCookies : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  // The empty list means no Cookie header is ever added; answering false from setCookiesFromUrl
  // means nothing from a Set-Cookie is kept.
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// Base64url uses '-' and '_' instead of '+' and '/', so the value fits in a query without
// escaping; dropping '=' turns 32 bytes into 43 characters.
QString base64Url(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Qt's errors that only restate a status of 400 or above: the answer is there.
bool isStatusError(QNetworkReply::NetworkError error) {
  // This relies on the numeric order of Qt's enum: content errors lie between ContentAccessDenied
  // and UnknownContentError, server errors between InternalServerError and UnknownServerError.
  // Such errors still carry the body, so post() passes them on as an Answer instead of failing.
  return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
         error == QNetworkReply::ProtocolInvalidOperationError ||
         error == QNetworkReply::ProxyAuthenticationRequiredError ||
         (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// True while `context` exists (always for no context).
auto liveWhile(QObject* context) {
  // With no context, hadContext is false and the check always passes. With a context, the QPointer
  // turns null once the object is destroyed, so the check then fails instead of reading a deleted
  // object.
  return [guard = QPointer<QObject>(context), hadContext = context != nullptr] { return !hadContext || guard; };
}

// Runs `callback` only while `context` exists (always for no context).
template <class Callback>
auto guarded(QObject* context, Callback callback) {
  // Forwards any arguments, so one wrapper serves done(AuthSession),
  // done(std::optional<AuthSession>) and failed(std::exception_ptr).
  return [live = liveWhile(context), callback = std::move(callback)](auto&&... args) {
    if (!live()) return;
    callback(std::forward<decltype(args)>(args)...);
  };
}

}  // namespace

AuthService::AuthService(ServiceConfig config, std::shared_ptr<AuthStore> store, QObject* parent)
    : QObject(parent), config_(std::move(config)), store_(std::move(store)), manager_(new QNetworkAccessManager(this)) {
  // With manual redirects, a 3xx reply finishes with its own status and body. That status is below
  // 400, so the body goes to _parse, which throws for the missing tokens.
  manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  // The jar is given manager_ as its parent, so it is freed with the manager.
  manager_->setCookieJar(new NoCookies(manager_));
}

AuthService::~AuthService() = default;

QString AuthService::_genVerifier() {
  unsigned char bytes[kVerifierBytes];
  // RAND_bytes returns 1 only on success; with any other value there are no usable bytes, so no
  // verifier is made.
  if (RAND_bytes(bytes, kVerifierBytes) != 1) throw AuthError("PKCE: the random source gave no bytes");
  const QString verifier = base64Url(QByteArray(reinterpret_cast<const char*>(bytes), kVerifierBytes));
  // Wipes the raw bytes once they are encoded. OPENSSL_cleanse is not optimised away the way a
  // plain memset of a dying buffer can be.
  OPENSSL_cleanse(bytes, sizeof bytes);
  return verifier;
}

QString AuthService::_challenge(const QString& verifier) {
  // A Base64url verifier holds only ASCII characters, so its Latin-1 bytes are its ASCII bytes.
  const QByteArray ascii = verifier.toLatin1();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // SHA-256 sets length to 32, and base64Url turns 32 bytes into 43 characters.
  if (EVP_Digest(ascii.constData(), static_cast<size_t>(ascii.size()), digest, &length, EVP_sha256(), nullptr) != 1)
    throw AuthError("PKCE: SHA-256 failed");
  return base64Url(QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)));
}

AuthSession AuthService::_parse(const QByteArray& answer, const std::optional<AuthSession>& fallback) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(answer, &error);
  // A syntax error, or a top-level array or scalar, rejects the whole answer before any member is
  // looked at.
  if (error.error != QJsonParseError::NoError || !document.isObject())
    throw AuthError("account service: the answer is not a JSON object");
  const QJsonObject object = document.object();
  const QJsonValue access = object.value(QLatin1String("access_token"));
  const QJsonValue refresh = object.value(QLatin1String("refresh_token"));
  if (!access.isString()) throw AuthError("account service: the answer has no access token");
  if (!refresh.isString()) throw AuthError("account service: the answer has no refresh token");
  AuthSession session;
  session.accessToken = access.toString();
  session.refreshToken = refresh.toString();
  const QJsonValue user = object.value(QLatin1String("user"));
  // A missing or non-object "user" gives an undefined value. Since that is not a string, the
  // e-mail comes from the fallback or stays empty.
  const QJsonValue email = user.isObject() ? user.toObject().value(QLatin1String("email")) : QJsonValue();
  if (email.isString())
    session.email = email.toString();
  else if (fallback)
    session.email = fallback->email;
  return session;
}

void AuthService::post(const QString& path, const QByteArray& body, std::function<void(Answer)> done,
                       Failed failed) {
  // For example, path "/token?grant_type=password" gives
  // "<base>/auth/v1/token?grant_type=password": the query is part of the path text.
  QNetworkRequest request(QUrl(config_.accountServiceUrl + QStringLiteral("/auth/v1") + path));
  request.setRawHeader("apikey", config_.accountApiKey.toLatin1());
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  applyOutsideRequestPolicy(request);
  // The 1 MiB limit counts the bytes as they arrive: no compressed answer
  // is asked for, which the network layer would inflate without a bound.
  request.setRawHeader("Accept-Encoding", "identity");

  QNetworkReply* reply = manager_->post(request, body);
  // Collected from the moment the reply exists, so every byte of the answer counts against
  // kMaxAnswerBytes.
  const std::shared_ptr<BoundedBody> answer = BoundedBody::collect(reply, kMaxAnswerBytes);
  connect(reply, &QNetworkReply::finished, this,
          [reply, answer, done = std::move(done), failed = std::move(failed)] {
            // deleteLater rather than delete: the reply is still emitting finished, and its
            // attributes and errorString are read below.
            reply->deleteLater();
            answer->readRest(reply);
            // The size check comes before the status check, so an oversized error page fails just
            // as an oversized success does.
            if (answer->tooLarge()) {
              failed(std::make_exception_ptr(AuthError("account service: the answer is over 1 MiB")));
              return;
            }
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // A missing status attribute means no HTTP answer came at all. A status together with
            // a status-only error is still an answer: a 403 arrives with ContentAccessDenied and
            // goes on as Answer{403, body}.
            if (!status.isValid() || (reply->error() != QNetworkReply::NoError && !isStatusError(reply->error()))) {
              // The transport's own text: it names the failure and the host,
              // never what was sent.
              failed(std::make_exception_ptr(
                  AuthError("account service: no answer: " + reply->errorString().toStdString())));
              return;
            }
            // Every HTTP status reaches done, 3xx and 5xx included; the callers decide on status
            // >= 400.
            done(Answer{status.toInt(), answer->bytes()});
          });
}

void AuthService::store(const AuthSession& session, std::function<void()> done, Failed failed) {
  // The lambda holds its own copy of the session and a shared_ptr to the store, so the work does
  // not depend on the caller's objects.
  runAsync(
      this, [store = store_, session] { store->write(session); }, std::move(done), std::move(failed));
}

void AuthService::signInWithPassword(const QString& email, const QString& password, QObject* context,
                                     std::function<void(AuthSession)> done, Failed failed) {
  JsonWriter body;
  body.beginObject().member(QStringLiteral("email"), email).member(QStringLiteral("password"), password).endObject();
  // Both are wrapped, so neither runs once the context has gone.
  auto onDone = guarded(context, std::move(done));
  auto onFailed = guarded(context, std::move(failed));
  // A sign-in whose context has gone (it was cancelled) drops its answer:
  // nothing of it is stored.
  auto live = liveWhile(context);
  post(
      QStringLiteral("/token?grant_type=password"), body.toUtf8(),
      [this, onDone, onFailed, live](Answer answer) {
        // Checked again because the answer comes on a later event-loop turn. The wrapped callbacks
        // would stay silent anyway, but this check also keeps _parse and store() from running.
        if (!live()) return;
        // For example "login 400: {…}"; a network failure never gets this far, because post()
        // sends it to onFailed itself.
        if (answer.status >= 400) {
          onFailed(std::make_exception_ptr(AuthError("login " + std::to_string(answer.status) + ": " +
                                                     answer.body.toStdString())));
          return;
        }
        AuthSession session;
        try {
          // Caught here because this lambda runs from the event loop, where a throw would not
          // reach the caller of signInWithPassword.
          session = _parse(answer.body);
        } catch (...) {
          onFailed(std::current_exception());
          return;
        }
        // A write that throws goes to onFailed. A store that skips the write because protection
        // failed still reaches onDone with the session.
        store(
            session,
            [this, onDone, session, live] {
              // Cancelled while the file was written: it goes again.
              if (!live()) return signOut(nullptr, [] {}, [](std::exception_ptr) {});
              onDone(session);
            },
            onFailed);
      },
      onFailed);
}

QUrl AuthService::authorizeUrl(const QString& provider) {
  const QString verifier = _genVerifier();
  // Stored before the challenge is built, replacing the verifier of any earlier browser sign-in;
  // completeWithCode later sends this one.
  codeVerifier_ = verifier;
  // Each value is percent-encoded, so the redirect address's ':' and '/' become %3A and %2F inside
  // the query.
  auto item = [](const char* name, const QString& value) {
    return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
  };
  QList<QByteArray> items = {
      item("provider", provider),
      item("redirect_to", DesktopOAuth::redirectAddress().toString(QUrl::FullyEncoded)),
      item("code_challenge", _challenge(verifier)),
      item("code_challenge_method", QStringLiteral("s256")),
  };
  if (provider == QLatin1String("google") || provider == QLatin1String("kakao"))
    items << item("prompt", QStringLiteral("select_account"));
  QUrl url(config_.accountServiceUrl + QStringLiteral("/auth/v1/authorize"));
  // StrictMode takes the already percent-encoded text as given.
  url.setQuery(QString::fromLatin1(items.join('&')), QUrl::StrictMode);
  return url;
}

void AuthService::completeWithCode(const std::optional<QString>& code, QObject* context,
                                   std::function<void(std::optional<AuthSession>)> done, Failed failed) {
  auto onDone = guarded(context, std::move(done));
  auto onFailed = guarded(context, std::move(failed));
  // With no code or no verifier there is nothing to exchange, so done gets none and no request
  // goes out.
  if (!code || !codeVerifier_) {
    onDone(std::nullopt);
    return;
  }
  // As with the password: an exchange whose context has gone (the sign-in
  // was cancelled) stores nothing.
  auto live = liveWhile(context);
  // Copied so that the exchange, and the check on success, use this flow's verifier even if
  // authorizeUrl replaces codeVerifier_ while the request is under way.
  const QString verifier = *codeVerifier_;
  JsonWriter body;
  body.beginObject().member(QStringLiteral("auth_code"), *code).member(QStringLiteral("code_verifier"), verifier).endObject();
  post(
      QStringLiteral("/token?grant_type=pkce"), body.toUtf8(),
      [this, verifier, onDone, onFailed, live](Answer answer) {
        if (!live()) return;
        // A refused code ends the sign-in without a session; the verifier
        // stays for the flow it belongs to.
        if (answer.status >= 400) {
          onDone(std::nullopt);
          return;
        }
        AuthSession session;
        try {
          session = _parse(answer.body);
        } catch (...) {
          onFailed(std::current_exception());
          return;
        }
        store(
            session,
            [this, verifier, onDone, session, live] {
              // As on the password path, a cancel during the write deletes the file again through
              // signOut, with callbacks that do nothing.
              if (!live()) return signOut(nullptr, [] {}, [](std::exception_ptr) {});
              // A browser sign-in started meanwhile keeps its own verifier.
              if (codeVerifier_ == verifier) codeVerifier_.reset();
              onDone(session);
            },
            onFailed);
      },
      onFailed);
}

void AuthService::restore(QObject* context, std::function<void(std::optional<AuthSession>)> done) {
  auto onDone = guarded(context, std::move(done));
  // A failure of the read becomes none, so restore needs no failure callback.
  runAsync(
      this, [store = store_] { return store->read(); }, [onDone](std::optional<AuthSession> s) { onDone(std::move(s)); },
      [onDone](std::exception_ptr) { onDone(std::nullopt); });
}

void AuthService::signOut(QObject* context, std::function<void()> done, Failed failed) {
  // The context guards only the callbacks: the file is deleted even if the context has gone.
  runAsync(
      this, [store = store_] { store->clear(); }, guarded(context, std::move(done)), guarded(context, std::move(failed)));
}

}  // namespace talvoren
