#include "data/auth/auth_controller.h"

#include <QMetaObject>
#include <QPointer>

#include <vector>

#include "data/auth/auth_service.h"
#include "data/auth/auth_store.h"
#include "data/auth/desktop_oauth.h"

namespace talvoren {
namespace {

// A user's callback: runs only while its context exists (always without one).
template <class Callback>
auto forContext(QObject* context, Callback callback) {
  return [guard = QPointer<QObject>(context), hadContext = context != nullptr,
          callback = std::move(callback)](auto&&... args) {
    if (!callback || (hadContext && !guard)) return;
    callback(std::forward<decltype(args)>(args)...);
  };
}

std::exception_ptr notConfigured() {
  return std::make_exception_ptr(AuthError("account service: no address or key configured"));
}

}  // namespace

struct AuthController::Waiters {
  std::vector<std::function<void()>> onRestored;
};

AuthController& AuthController::instance() {
  // Made on first use and never destroyed: it owns a network manager that
  // must not outlive the application object's end in a static destructor.
  static AuthController* controller = new AuthController(Options{ServiceConfig::current(), nullptr});
  return *controller;
}

AuthController::AuthController(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), waiters_(std::make_unique<Waiters>()) {
  if (!options_.store) options_.store = std::make_shared<AuthStore>();
  service_ = std::make_unique<AuthService>(options_.config, options_.store);
}

AuthController::~AuthController() = default;

bool AuthController::configured() const { return options_.config.accountConfigured(); }

AuthService& AuthController::service() { return *service_; }

void AuthController::restore(QObject* context, std::function<void()> done) {
  if (done) {
    auto call = forContext(context, std::move(done));
    if (restoreEnded_) {
      call();
    } else {
      waiters_->onRestored.push_back(std::move(call));
    }
  }
  if (restoreStarted_) return;
  restoreStarted_ = true;
  const quint64 startedAt = generation_;
  service_->restore(this, [this, startedAt](std::optional<AuthSession> stored) {
    restoreEnded_ = true;
    // A sign-in or sign-out that finished meanwhile has the last word.
    if (generation_ == startedAt) {
      session_ = std::move(stored);
      emit changed();
    }
    std::vector<std::function<void()>> waiting;
    waiting.swap(waiters_->onRestored);
    for (auto& call : waiting) call();
  });
}

void AuthController::take(std::optional<AuthSession> session) {
  session_ = std::move(session);
  ++generation_;
  emit changed();
}

void AuthController::signInWithPassword(const QString& email, const QString& password, QObject* context,
                                        std::function<void()> done, std::function<void(std::exception_ptr)> failed) {
  auto onDone = forContext(context, std::move(done));
  auto onFailed = forContext(context, std::move(failed));
  if (!configured()) {
    // Never a request without the service's address and key; the answer
    // still comes from the event loop, as every other one does.
    QMetaObject::invokeMethod(this, [onFailed] { onFailed(notConfigured()); }, Qt::QueuedConnection);
    return;
  }
  // The service answers this attempt only while it lives: cancelSignIn()
  // deletes it, and its answer is dropped unstored.
  QPointer<QObject> held = newAttempt();
  service_->signInWithPassword(
      email, password, held,
      [this, onDone, held](AuthSession session) {
        if (held) held->deleteLater();
        take(std::move(session));
        onDone();
      },
      [onFailed, held](std::exception_ptr error) {
        if (held) held->deleteLater();
        onFailed(error);
      });
}

void AuthController::cancelSignIn() { delete attempt_.data(); }

QPointer<QObject> AuthController::newAttempt() {
  cancelSignIn();
  attempt_ = new QObject(this);
  return attempt_;
}

void AuthController::signInWithSocial(const QString& provider, QObject* context, std::function<void(bool)> done,
                                      std::function<void(std::exception_ptr)> failed) {
  auto onDone = forContext(context, std::move(done));
  auto onFailed = forContext(context, std::move(failed));
  if (!configured()) {
    QMetaObject::invokeMethod(this, [onFailed] { onFailed(notConfigured()); }, Qt::QueuedConnection);
    return;
  }
  QUrl address;
  try {
    address = service_->authorizeUrl(provider);
  } catch (...) {
    QMetaObject::invokeMethod(this, [onFailed, error = std::current_exception()] { onFailed(error); },
                              Qt::QueuedConnection);
    return;
  }
  DesktopOAuth::awaitCode(
      address, this,
      [this, onDone, onFailed](std::optional<QString> code) {
        if (!code) {
          onDone(false);
          return;
        }
        // The exchange is an attempt like the password's: a cancel while it
        // runs drops its answer.
        QPointer<QObject> held = newAttempt();
        service_->completeWithCode(
            code, held,
            [this, onDone, held](std::optional<AuthSession> session) {
              if (held) held->deleteLater();
              if (!session) {
                onDone(false);
                return;
              }
              take(std::move(session));
              onDone(true);
            },
            [onFailed, held](std::exception_ptr error) {
              if (held) held->deleteLater();
              onFailed(error);
            });
      },
      onFailed);
}

void AuthController::signOut(QObject* context, std::function<void()> done,
                             std::function<void(std::exception_ptr)> failed) {
  auto onDone = forContext(context, std::move(done));
  service_->signOut(
      this,
      [this, onDone] {
        take(std::nullopt);
        onDone();
      },
      forContext(context, std::move(failed)));
}

}  // namespace talvoren
