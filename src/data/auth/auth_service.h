#pragma once

// The account service's client: the Supabase Auth REST interface at the
// configured base address, under "/auth/v1".
//
// Every request is a POST with a JSON body and exactly the two headers of the
// program's own, "apikey" (the public API key) and "Content-Type:
// application/json" (the network layer adds its transport headers), sent
// asynchronously through a QNetworkAccessManager on the thread that made the
// service (the UI thread). Redirects are never followed (a 3xx answer has no
// tokens and fails as such), TLS verification stays on, no cookie is kept or
// sent, the answers of 4xx and 5xx are read too, and an answer over 1 MiB is
// aborted and fails. There is no time-out of its own.
//
// The session file is written on a worker (runAsync). Callbacks come on the
// UI thread, only while `context` exists. Failure texts never hold a
// password, a token, a code, a verifier or the key; the one text that holds
// the answer's body, "login <status>: <body>", is never shown to the user.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "data/auth/auth_session.h"
#include "data/prefs/service_config.h"

class QNetworkAccessManager;

namespace talvoren {

class AuthStore;

class AuthService : public QObject {
 public:
  static constexpr qint64 kMaxAnswerBytes = 1024 * 1024;

  using Failed = std::function<void(std::exception_ptr)>;

  // `config` gives the base address and the key; `store` the session file.
  AuthService(ServiceConfig config, std::shared_ptr<AuthStore> store, QObject* parent = nullptr);
  ~AuthService() override;

  // "/token?grant_type=password" with "email" and "password" as given. A
  // status of 400 or above fails with "login <status>: <body>"; a network
  // failure, an answer that is not a JSON object or lacks a token fails too.
  // The session is stored before `done`; a failed protection keeps it in
  // memory only, a failed write fails the sign-in. Once `context` has gone
  // the answer is dropped: nothing is stored (a file written meanwhile is
  // deleted again) and neither callback runs.
  void signInWithPassword(const QString& email, const QString& password, QObject* context,
                          std::function<void(AuthSession)> done, Failed failed);

  // The address the browser opens for `provider` ("google", "kakao"): a new
  // verifier is made and kept; the query holds, in this order, "provider",
  // "redirect_to" (DesktopOAuth::redirectAddress()), "code_challenge",
  // "code_challenge_method" = "s256" and "prompt" = "select_account" (for
  // "google" and "kakao"). Throws AuthError when no random bytes come.
  QUrl authorizeUrl(const QString& provider);

  // "/token?grant_type=pkce" with "auth_code" and "code_verifier". `done`
  // with none at once (no request) for no code or no verifier held, and for
  // a status of 400 or above (the verifier stays). Otherwise the session is
  // stored, the verifier forgotten and `done` given the session. A network
  // failure, a malformed answer or a failed write comes to `failed`.
  void completeWithCode(const std::optional<QString>& code, QObject* context,
                        std::function<void(std::optional<AuthSession>)> done, Failed failed);

  // The stored session, read on a worker (none for any failure).
  void restore(QObject* context, std::function<void(std::optional<AuthSession>)> done);
  // Deletes the session file on a worker.
  void signOut(QObject* context, std::function<void()> done, Failed failed);

  // The verifier of the browser sign-in in progress (tests).
  const std::optional<QString>& codeVerifier() const { return codeVerifier_; }

  // 64 bytes from OpenSSL's RAND_bytes, Base64url without "=": 86 characters.
  static QString _genVerifier();
  // SHA-256 of the verifier's ASCII bytes (OpenSSL EVP), Base64url without
  // "=": 43 characters.
  static QString _challenge(const QString& verifier);
  // The session in a token answer: "access_token" and "refresh_token" must be
  // texts; the e-mail is "user"."email" when both are there, else the
  // fallback's, else none. Throws AuthError.
  static AuthSession _parse(const QByteArray& answer, const std::optional<AuthSession>& fallback = std::nullopt);

 private:
  struct Answer {
    int status = 0;
    QByteArray body;
  };
  // POSTs `body` to base + "/auth/v1" + `path`; `done` with the status and
  // the body of any HTTP answer, `failed` for no answer or one over the limit.
  void post(const QString& path, const QByteArray& body, std::function<void(Answer)> done, Failed failed);
  // Writes the session on a worker, then `done`.
  void store(const AuthSession& session, std::function<void()> done, Failed failed);

  ServiceConfig config_;
  std::shared_ptr<AuthStore> store_;
  QNetworkAccessManager* manager_;
  std::optional<QString> codeVerifier_;
};

}  // namespace talvoren
