#pragma once

// The program's one view of the hosted account: the current session and its
// changes. It is restored once at start-up without being waited for; the
// account card signs in and out through it and shows the session's e-mail
// address. Nothing else in the program uses the session.
//
// Lives on the UI thread. Requests go out asynchronously on the UI thread's
// event loop; the session file is read, written and deleted on a worker.
// Every change of the session is followed by changed(). A callback given
// with a `context` runs on the UI thread only while that context exists; the
// controller's own bookkeeping (taking the session, notifying) happens
// whether or not the context is still there.
//
// Failures come as std::exception_ptr (AuthError, or a network failure);
// their texts never hold a secret and are never shown to the user.

#include <QObject>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "data/auth/auth_session.h"
#include "data/prefs/service_config.h"

namespace talvoren {

class AuthService;
class AuthStore;

class AuthController : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // The account service's address and key ("accountServiceUrl",
    // "accountApiKey"); either missing: signing in is not offered.
    ServiceConfig config;
    // Null: the standard store ("auth/session.bin").
    std::shared_ptr<AuthStore> store;
  };

  // The program's controller, made on first use from ServiceConfig::current()
  // and the standard store.
  static AuthController& instance();

  explicit AuthController(Options options, QObject* parent = nullptr);
  ~AuthController() override;

  const std::optional<AuthSession>& session() const { return session_; }
  bool signedIn() const { return session_.has_value(); }
  // The account service's address and key are both present.
  bool configured() const;

  // Starts the restore on the first call; later calls start nothing. `done`
  // (optional) runs once the restore has ended, at once when it has.
  // A session set by a sign-in meanwhile is never replaced by the restored one.
  void restore(QObject* context = nullptr, std::function<void()> done = {});
  bool restoreEnded() const { return restoreEnded_; }

  // E-mail and password, sent as given. On success the session is taken and
  // stored, changed() is emitted, then `done`. A failure leaves the session
  // as it was. Once cancelSignIn() has been called, its answer is dropped:
  // nothing is stored and the session stays as it was.
  void signInWithPassword(const QString& email, const QString& password, QObject* context, std::function<void()> done,
                          std::function<void(std::exception_ptr)> failed);
  // Drops the answer of the sign-in under way, if any: a password sign-in or
  // a browser sign-in's code exchange.
  void cancelSignIn();

  // "google" or "kakao", through the default browser. `done(true)` once the
  // session is taken (after changed()); `done(false)` when the sign-in ended
  // without one. A failed code exchange (a network failure, a malformed
  // answer) comes to `failed`. Once cancelSignIn() has been called during
  // the code exchange, its answer is dropped as a password sign-in's is.
  void signInWithSocial(const QString& provider, QObject* context, std::function<void(bool)> done,
                        std::function<void(std::exception_ptr)> failed);

  // Deletes the session file on a worker, then clears the session and
  // emits changed(). No request goes to the service. A failure to delete
  // leaves the session in place.
  void signOut(QObject* context, std::function<void()> done, std::function<void(std::exception_ptr)> failed);

  // The account service's client (tests look at its verifier).
  AuthService& service();

 signals:
  void changed();

 private:
  void take(std::optional<AuthSession> session);
  // Cancels the attempt under way and starts a new one.
  QPointer<QObject> newAttempt();

  Options options_;
  std::unique_ptr<AuthService> service_;
  std::optional<AuthSession> session_;
  bool restoreStarted_ = false;
  bool restoreEnded_ = false;
  // Bumped by every sign-in and sign-out: a restore that ends after one
  // keeps its hands off the session.
  quint64 generation_ = 0;
  // The sign-in request under way (its answer's context), else null.
  QPointer<QObject> attempt_;
  // Callbacks waiting for the restore to end.
  struct Waiters;
  std::unique_ptr<Waiters> waiters_;
};

}  // namespace talvoren
