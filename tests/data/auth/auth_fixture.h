#pragma once

// What the sign-in tests share: every per-user folder in a temporary folder,
// the fake account service, a browser double that opens nothing by default,
// the loopback listener on a free port with short limits, and helpers that
// run one asynchronous call of the service or the controller to its end.

#include <gtest/gtest.h>
#include <httplib.h>

#include <QMutex>
#include <QStringList>
#include <QUrlQuery>

#include <exception>
#include <memory>
#include <optional>

#include "data/auth/auth_controller.h"
#include "data/auth/auth_service.h"
#include "data/auth/auth_store.h"
#include "data/auth/desktop_oauth.h"
#include "db/async.h"
#include "support/event_wait.h"
#include "support/fake_account_service.h"
#include "support/fake_browser.h"
#include "support/store_fixture.h"

namespace talvoren::test {

// The outcome of one asynchronous call.
template <class Value>
struct Outcome {
  bool ended = false;
  std::optional<Value> value;
  std::exception_ptr error;
  QString errorText() const { return error ? exceptionText(error) : QString(); }
};

// Every line Qt's message handler sees while it lives (from any thread).
class MessageCapture {
 public:
  MessageCapture() {
    QMutexLocker lock(&mutex());
    captured().clear();
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
      QMutexLocker lock(&mutex());
      captured() << message;
    });
  }
  ~MessageCapture() { qInstallMessageHandler(previous_); }
  QStringList lines() const {
    QMutexLocker lock(&mutex());
    return captured();
  }

 private:
  static QMutex& mutex() {
    static QMutex m;
    return m;
  }
  static QStringList& captured() {
    static QStringList lines;
    return lines;
  }
  QtMessageHandler previous_ = nullptr;
};

class AuthFixture : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    DesktopOAuth::Options options;
    options.port = FakeAccountService::unusedPort();
    options.waitMs = 5000;
    options.readTimeoutMs = 500;
    DesktopOAuth::setOptionsForTesting(options);
  }
  void TearDown() override {
    DesktopOAuth::cancel();
    DesktopOAuth::resetOptions();
    StoreFixture::TearDown();
  }

  QString sessionFile() const { return root.file(QStringLiteral("support/auth/session.bin")); }

  std::unique_ptr<AuthController> makeController(std::optional<ServiceConfig> config = std::nullopt,
                                                 std::shared_ptr<AuthStore> withStore = nullptr) {
    return std::make_unique<AuthController>(
        AuthController::Options{config ? *config : service.config(), withStore ? withStore : store});
  }

  // The service's requests other than the ones a test expects: the program
  // must never renew tokens or sign out at the service.
  QStringList refreshOrLogout() const {
    QStringList out;
    for (const QString& line : service.lines())
      if (line.contains(QLatin1String("refresh_token")) || line.contains(QLatin1String("/logout"))) out << line;
    return out;
  }

  Outcome<AuthSession> passwordSignIn(AuthService& s, const QString& email, const QString& password) {
    Outcome<AuthSession> out;
    s.signInWithPassword(
        email, password, &context,
        [&](AuthSession session) {
          out.value = session;
          out.ended = true;
        },
        [&](std::exception_ptr e) {
          out.error = e;
          out.ended = true;
        });
    EXPECT_TRUE(waitUntil([&] { return out.ended; }));
    return out;
  }

  Outcome<std::optional<AuthSession>> exchange(AuthService& s, const std::optional<QString>& code) {
    Outcome<std::optional<AuthSession>> out;
    s.completeWithCode(
        code, &context,
        [&](std::optional<AuthSession> session) {
          out.value = session;
          out.ended = true;
        },
        [&](std::exception_ptr e) {
          out.error = e;
          out.ended = true;
        });
    EXPECT_TRUE(waitUntil([&] { return out.ended; }));
    return out;
  }

  Outcome<bool> passwordSignIn(AuthController& c, const QString& email, const QString& password) {
    Outcome<bool> out;
    c.signInWithPassword(
        email, password, &context,
        [&] {
          out.value = true;
          out.ended = true;
        },
        [&](std::exception_ptr e) {
          out.error = e;
          out.ended = true;
        });
    EXPECT_TRUE(waitUntil([&] { return out.ended; }));
    return out;
  }

  Outcome<bool> socialSignIn(AuthController& c, const QString& provider) {
    Outcome<bool> out;
    c.signInWithSocial(
        provider, &context,
        [&](bool ok) {
          out.value = ok;
          out.ended = true;
        },
        [&](std::exception_ptr e) {
          out.error = e;
          out.ended = true;
        });
    EXPECT_TRUE(waitUntil([&] { return out.ended; }, 15000));
    return out;
  }

  Outcome<bool> signOut(AuthController& c) {
    Outcome<bool> out;
    c.signOut(
        &context,
        [&] {
          out.value = true;
          out.ended = true;
        },
        [&](std::exception_ptr e) {
          out.error = e;
          out.ended = true;
        });
    EXPECT_TRUE(waitUntil([&] { return out.ended; }));
    return out;
  }

  void restore(AuthController& c) {
    bool ended = false;
    c.restore(&context, [&] { ended = true; });
    EXPECT_TRUE(waitUntil([&] { return ended; }));
  }

  // The code the service's authorize page hands the browser for this
  // address (its challenge is kept for the exchange).
  static QString codeFor(const QUrl& authorizeAddress) {
    httplib::Client client("127.0.0.1", authorizeAddress.port());
    const auto answer = client.Get(authorizeAddress.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority |
                                                             QUrl::FullyEncoded)
                                       .toStdString());
    if (!answer || answer->status != 302) return {};
    return QUrlQuery(QUrl(QString::fromStdString(answer->get_header_value("Location"))))
        .queryItemValue(QStringLiteral("code"));
  }

  QObject context;
  FakeAccountService service;
  std::shared_ptr<AuthStore> store = std::make_shared<AuthStore>();
  // Nothing in these tests may reach the desktop's browser.
  FakeBrowser browser{FakeBrowser::Mode::answerFalse};
};

}  // namespace talvoren::test
