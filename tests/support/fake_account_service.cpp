#include "support/fake_account_service.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include "support/loopback_server.h"

namespace talvoren::test {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

void answerJson(httplib::Response& res, int status, const QJsonObject& body) {
  res.status = status;
  res.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

void refuse(httplib::Response& res, int status, const char* error, const char* description) {
  answerJson(res, status, QJsonObject{{"error", error}, {"error_description", description}});
}

}  // namespace

const QString FakeAccountService::kApiKey =
    QStringLiteral("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJyb2xlIjoiYW5vbiIsImlzcyI6ImZha2UifQ.ZmFrZS1rZXktc2lnbmF0dXJl");

struct FakeAccountService::Shared {
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  bool holding = false;
  int held = 0;

  QString email = QStringLiteral("user@example.com");
  QString password = QStringLiteral("correct horse");
  std::optional<QString> socialEmail = QStringLiteral("social@example.com");
  std::optional<Answer> passwordAnswer, pkceAnswer;
  bool authorizeError = false;

  QList<Request> log;
  QMap<QString, QString> challenges;  // code → challenge, until used
  QStringList codes, tokens;
  int counter = 0;

  // Waits while holding; false when the fake is going away.
  bool waitWhileHeld() {
    std::unique_lock lock(mutex);
    if (!holding) return !stopping;
    ++held;
    wake.wait(lock, [&] { return stopping || !holding; });
    --held;
    return !stopping;
  }

  // A token answer with tokens never issued before. Called under the lock.
  QByteArray freshTokens(const std::optional<QString>& userEmail) {
    ++counter;
    const QString access = QStringLiteral("fake-access-%1-Qz7vK").arg(counter);
    const QString refresh = QStringLiteral("fake-refresh-%1-Wp3xN").arg(counter);
    tokens << access << refresh;
    QJsonObject user{{"id", QStringLiteral("user-%1").arg(counter)}};
    if (userEmail) user.insert("email", *userEmail);
    return QJsonDocument(QJsonObject{{"access_token", access},
                                     {"token_type", "bearer"},
                                     {"expires_in", 3600},
                                     {"refresh_token", refresh},
                                     {"user", user}})
        .toJson(QJsonDocument::Compact);
  }

  void log_(const httplib::Request& req) {
    Request r;
    r.method = q(req.method);
    r.path = q(req.path);
    r.target = q(req.target);
    for (const auto& [key, value] : req.params) r.query.insert(q(key), q(value));
    for (const auto& [key, value] : req.headers) {
      // cpp-httplib files the connection's addresses among the headers.
      if (key == "LOCAL_ADDR" || key == "LOCAL_PORT" || key == "REMOTE_ADDR" || key == "REMOTE_PORT") continue;
      r.headers.insert(q(key).toLower(), q(value));
    }
    r.body = QByteArray::fromStdString(req.body);
    std::lock_guard lock(mutex);
    log << r;
  }
};

FakeAccountService::Answer FakeAccountService::Answer::tokens(bool withEmail) {
  Answer a;
  a.freshTokens = true;
  a.withEmail = withEmail;
  return a;
}

FakeAccountService::Answer FakeAccountService::Answer::status(int code, QByteArray body) {
  Answer a;
  a.code = code;
  a.body = std::move(body);
  return a;
}

FakeAccountService::Answer FakeAccountService::Answer::redirect(int code, const QString& location) {
  Answer a;
  a.code = code;
  a.location = location;
  a.body = "{}";
  return a;
}

FakeAccountService::Answer FakeAccountService::Answer::huge(qint64 bytes, bool chunked) {
  Answer a;
  a.chunked = chunked;
  a.body = "{\"access_token\":\"x\",\"refresh_token\":\"y\",\"pad\":\"" + QByteArray(bytes, 'p') + "\"}";
  return a;
}

FakeAccountService::FakeAccountService() : shared_(std::make_shared<Shared>()), server_(std::make_unique<httplib::Server>()) {
  // One request per connection: no idle connection keeps the destructor
  // waiting.
  server_->set_keep_alive_max_count(1);
  server_->set_read_timeout(2, 0);
  route();
  serving_ = std::make_unique<LoopbackServing>(*server_, "fake account service");
  port_ = serving_->port();
}

FakeAccountService::~FakeAccountService() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  serving_.reset();
}

QString FakeAccountService::baseAddress() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

ServiceConfig FakeAccountService::config() const {
  ServiceConfig c;
  c.accountServiceUrl = baseAddress();
  c.accountApiKey = kApiKey;
  return c;
}

void FakeAccountService::setAccount(const QString& email, const QString& password) {
  std::lock_guard lock(shared_->mutex);
  shared_->email = email;
  shared_->password = password;
}

void FakeAccountService::setSocialEmail(const std::optional<QString>& email) {
  std::lock_guard lock(shared_->mutex);
  shared_->socialEmail = email;
}

void FakeAccountService::setPasswordAnswer(std::optional<Answer> answer) {
  std::lock_guard lock(shared_->mutex);
  shared_->passwordAnswer = std::move(answer);
}

void FakeAccountService::setPkceAnswer(std::optional<Answer> answer) {
  std::lock_guard lock(shared_->mutex);
  shared_->pkceAnswer = std::move(answer);
}

void FakeAccountService::setAuthorizeError(bool error) {
  std::lock_guard lock(shared_->mutex);
  shared_->authorizeError = error;
}

void FakeAccountService::hold() {
  std::lock_guard lock(shared_->mutex);
  shared_->holding = true;
}

void FakeAccountService::release() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->holding = false;
  }
  shared_->wake.notify_all();
}

int FakeAccountService::heldNow() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->held;
}

QList<FakeAccountService::Request> FakeAccountService::requests() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->log;
}

QStringList FakeAccountService::lines() const {
  QStringList out;
  for (const Request& r : requests()) out << r.method + u' ' + r.target;
  return out;
}

void FakeAccountService::clearLog() {
  std::lock_guard lock(shared_->mutex);
  shared_->log.clear();
}

QStringList FakeAccountService::codes() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->codes;
}

QStringList FakeAccountService::issuedTokens() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->tokens;
}

quint16 FakeAccountService::unusedPort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("fake account service: no free port");
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

void FakeAccountService::route() {
  auto shared = shared_;

  // Writes a scripted answer (fresh tokens made under the lock).
  auto give = [shared](httplib::Response& res, Answer a, const std::optional<QString>& email) {
    if (a.freshTokens) {
      std::lock_guard lock(shared->mutex);
      a.body = shared->freshTokens(a.withEmail ? email : std::nullopt);
    }
    res.status = a.code;
    if (!a.location.isEmpty()) res.set_header("Location", a.location.toStdString());
    if (a.chunked) {
      auto body = std::make_shared<std::string>(a.body.toStdString());
      res.set_chunked_content_provider(a.contentType.toStdString(), [body](size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        const size_t n = std::min<size_t>(64 * 1024, body->size() - offset);
        return sink.write(body->data() + offset, n);
      });
    } else {
      res.set_content(a.body.toStdString(), a.contentType.toStdString());
    }
  };

  // The checks every token request passes first; false when refused.
  auto accepted = [](const httplib::Request& req, httplib::Response& res, QJsonObject& body) {
    if (q(req.get_header_value("apikey")) != kApiKey) {
      answerJson(res, 401, QJsonObject{{"message", "Invalid API key"}});
      return false;
    }
    if (req.get_header_value("Content-Type") != "application/json") {
      refuse(res, 400, "bad_content_type", "Content-Type must be application/json");
      return false;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
      refuse(res, 400, "bad_json", "the body is not a JSON object");
      return false;
    }
    body = document.object();
    return true;
  };

  server_->Post("/auth/v1/token", [shared, give, accepted](const httplib::Request& req, httplib::Response& res) {
    shared->log_(req);
    if (!shared->waitWhileHeld()) {
      res.status = 503;
      return;
    }
    QJsonObject body;
    if (!accepted(req, res, body)) return;
    const std::string grant = req.get_param_value("grant_type");

    if (grant == "password") {
      std::optional<Answer> scripted;
      QString email, password;
      {
        std::lock_guard lock(shared->mutex);
        scripted = shared->passwordAnswer;
        email = shared->email;
        password = shared->password;
      }
      if (!body.value("email").isString() || !body.value("password").isString()) {
        refuse(res, 400, "validation_failed", "email and password are required");
        return;
      }
      if (scripted) {
        give(res, *scripted, body.value("email").toString());
        return;
      }
      if (body.value("email").toString() != email || body.value("password").toString() != password) {
        refuse(res, 400, "invalid_grant", "Invalid login credentials");
        return;
      }
      give(res, Answer::tokens(true), email);
      return;
    }

    if (grant == "pkce") {
      const QJsonValue code = body.value("auth_code");
      const QJsonValue verifier = body.value("code_verifier");
      if (!code.isString() || !verifier.isString()) {
        refuse(res, 400, "validation_failed", "auth_code and code_verifier are required");
        return;
      }
      std::optional<Answer> scripted;
      std::optional<QString> challenge, email;
      {
        std::lock_guard lock(shared->mutex);
        scripted = shared->pkceAnswer;
        email = shared->socialEmail;
        // One use per code, whatever the outcome.
        if (shared->challenges.contains(code.toString())) challenge = shared->challenges.take(code.toString());
      }
      if (!challenge) {
        refuse(res, 400, "invalid_grant", "unknown or used code");
        return;
      }
      const QByteArray digest = QCryptographicHash::hash(verifier.toString().toLatin1(), QCryptographicHash::Sha256)
                                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
      if (QString::fromLatin1(digest) != *challenge) {
        refuse(res, 400, "invalid_grant", "code challenge does not match previously saved code verifier");
        return;
      }
      give(res, scripted ? *scripted : Answer::tokens(email.has_value()), email);
      return;
    }

    if (grant == "refresh_token") {
      give(res, Answer::tokens(true), QStringLiteral("refresh@example.com"));
      return;
    }
    refuse(res, 400, "unsupported_grant_type", "unsupported grant_type");
  });

  // Never held: a held token request is what the hold mode is for, and
  // the browser's way to the listener must stay open meanwhile.
  server_->Get("/auth/v1/authorize", [shared](const httplib::Request& req, httplib::Response& res) {
    shared->log_(req);
    const QString provider = q(req.get_param_value("provider"));
    const QUrl redirect(q(req.get_param_value("redirect_to")), QUrl::StrictMode);
    const QString challenge = q(req.get_param_value("code_challenge"));
    const bool ok = (provider == "google" || provider == "kakao") && redirect.isValid() &&
                    redirect.scheme() == "http" && redirect.host() == "127.0.0.1" && challenge.size() == 43 &&
                    req.get_param_value("code_challenge_method") == "s256" &&
                    req.get_param_value("prompt") == "select_account";
    if (!ok) {
      res.status = 400;
      res.set_content("bad authorize request", "text/plain");
      return;
    }
    QUrl to = redirect;
    QUrlQuery query(to);
    {
      std::lock_guard lock(shared->mutex);
      if (shared->authorizeError) {
        query.addQueryItem("error", "access_denied");
        // "+" for the spaces, as forms encode them: cpp-httplib's client
        // decodes %XX in header values, which would put raw spaces into the
        // Location the fake browser reads.
        query.addQueryItem("error_description", "The+user+denied+access");
      } else {
        const QString code = QStringLiteral("code-%1-%2")
                                 .arg(++shared->counter)
                                 .arg(QRandomGenerator::global()->generate64(), 0, 36);
        shared->codes << code;
        shared->challenges.insert(code, challenge);
        query.addQueryItem("code", code);
      }
    }
    to.setQuery(query);
    res.status = 302;
    res.set_header("Location", to.toString(QUrl::FullyEncoded).toStdString());
  });

  server_->Post("/auth/v1/logout", [shared](const httplib::Request& req, httplib::Response& res) {
    shared->log_(req);
    res.status = 204;
  });

  // Everything else is logged and not found.
  auto notFound = [shared](const httplib::Request& req, httplib::Response& res) {
    shared->log_(req);
    res.status = 404;
    res.set_content("not found", "text/plain");
  };
  server_->Get(".*", notFound);
  server_->Post(".*", notFound);
  server_->Put(".*", notFound);
  server_->Delete(".*", notFound);
}

}  // namespace talvoren::test
