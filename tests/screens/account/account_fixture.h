#pragma once

// The account card and the login dialog on a real window, offscreen, with
// the real AuthController against the fake account service on 127.0.0.1, a
// browser double in place of the desktop's browser, the loopback listener on
// a free port with short limits, and every per-user folder in a temporary
// folder (the session file among them).

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <memory>

#include "data/auth/auth_controller.h"
#include "data/auth/auth_store.h"
#include "data/auth/desktop_oauth.h"
#include "platform/app_paths.h"
#include "screens/account/account_card.h"
#include "screens/account/login_dialog.h"
#include "support/event_wait.h"
#include "support/fake_account_service.h"
#include "support/fake_browser.h"
#include "support/test_support.h"
#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/themed_label.h"

namespace talvoren::test {

inline constexpr auto kEmail = "user@example.com";
// Spaces around it belong to it.
inline constexpr auto kPassword = "  pass word ";

class AccountUi : public ::testing::Test {
 protected:
  void SetUp() override {
    S::setKo(false);
    AppTheme::instance().install(*qApp);
    AppTheme::instance().apply(*qApp, Brightness::light, 1.0);
    pointFoldersAt(root);
    DesktopOAuth::Options options;
    options.port = FakeAccountService::unusedPort();
    options.waitMs = 1500;
    options.readTimeoutMs = 500;
    DesktopOAuth::setOptionsForTesting(options);
    service.setAccount(QString::fromLatin1(kEmail), QString::fromLatin1(kPassword));
  }

  void TearDown() override {
    window.reset();
    auth.reset();
    DesktopOAuth::cancel();
    DesktopOAuth::resetOptions();
    AppPaths::resetRoots();
  }

  // The controller (over `config`, the fake's by default), a window and the
  // card in it, shown.
  void start(std::optional<ServiceConfig> config = std::nullopt, std::shared_ptr<AuthStore> store = nullptr) {
    window.reset();
    auth = std::make_unique<AuthController>(AuthController::Options{config.value_or(service.config()), store});
    window = std::make_unique<QWidget>();
    window->resize(800, 760);
    card = new AccountCard(*auth, window.get());
    card->setGeometry(20, 20, 520, card->sizeHint().height());
    window->show();
    pumpEvents(20);
  }

  // Restores the stored session and waits for the restore to end.
  bool restore() {
    bool ended = false;
    auth->restore(window.get(), [&ended] { ended = true; });
    return waitUntil([&ended] { return ended; }, 10000);
  }

  // Presses Log in and answers the dialog it opened.
  LoginDialog* openDialog() {
    card->signInButton()->click();
    return qobject_cast<LoginDialog*>(ScrimDialog::topmost(window.get()));
  }

  // Signs in by e-mail and password through the dialog and waits for it to close.
  bool signInThroughDialog() {
    LoginDialog* dialog = openDialog();
    if (!dialog) return false;
    QPointer<LoginDialog> guard(dialog);
    dialog->emailField()->setText(QString::fromLatin1(kEmail));
    dialog->passwordField()->setText(QString::fromLatin1(kPassword));
    dialog->signInButton()->click();
    return waitUntil([&] { return !guard || guard->isFinished(); }, 10000) && auth->signedIn();
  }

  // The password-grant requests the fake received.
  QList<FakeAccountService::Request> passwordRequests() const {
    QList<FakeAccountService::Request> found;
    for (const FakeAccountService::Request& r : service.requests())
      if (r.query.value(QStringLiteral("grant_type")) == QStringLiteral("password")) found.append(r);
    return found;
  }

  static void pressKey(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Return ? QStringLiteral("\r") : QString());
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
  }

  static bool lineShown(ThemedLabel* line) { return line->isVisibleTo(line->window()) && !line->text().isEmpty(); }

  TempDir root;
  FakeAccountService service;
  FakeBrowser browser{FakeBrowser::Mode::answerFalse};
  std::unique_ptr<AuthController> auth;
  std::unique_ptr<QWidget> window;
  AccountCard* card = nullptr;
};

}  // namespace talvoren::test
