/*
 * Drives the account card on an offscreen window against the fake account service. Signed out, the
 * card offers Log in and opens the login dialog, and Log out removes the stored session without a
 * question or any call to the service. A failing session delete leaves the user signed in. With
 * the service unconfigured, Log in is disabled, yet a restored session can still be signed out.
 */
#include <gtest/gtest.h>

#include <QFileInfo>

#include <stdexcept>

#include "screens/account/account_fixture.h"

using namespace talvoren;
using namespace talvoren::test;

namespace {

class AccountCardTest : public AccountUi {
 protected:
  // This is a default store's path, which lands in the fixture's temporary folders.
  QString sessionFile() const { return AuthStore().path(); }
  bool signOutRequested() const {
    // A logged logout call or a refresh token since the last clearLog would mean the service was
    // told of the sign-out.
    for (const QString& line : service.lines())
      if (line.contains(QStringLiteral("/logout")) || line.contains(QStringLiteral("refresh_token"))) return true;
    return false;
  }
};

// A session file that cannot be deleted.
class UndeletableStore : public AuthStore {
 public:
  void clear() const override { throw std::runtime_error("cannot delete"); }
};

TEST_F(AccountCardTest, SignedOutOffersLogInAndNoAddress) {
  start();
  EXPECT_EQ(card->signInButton()->text(), S::logIn());
  EXPECT_TRUE(card->signInButton()->isEnabled());
  EXPECT_FALSE(lineShown(card->emailLine()));
  EXPECT_FALSE(lineShown(card->notConfiguredLine()));

  LoginDialog* dialog = openDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title(), S::logIn());
  EXPECT_EQ(dialog->emailField()->text(), QString());
  EXPECT_TRUE(dialog->emailField()->hasFocus());
}

TEST_F(AccountCardTest, LogOutSignsOutAtOnceWithoutAskingOrTellingTheService) {
  start();
  ASSERT_TRUE(signInThroughDialog());
  ASSERT_TRUE(QFileInfo::exists(sessionFile()));
  EXPECT_EQ(card->signInButton()->text(), S::logOut());
  EXPECT_EQ(card->emailLine()->text(), QString::fromLatin1(kEmail));
  EXPECT_TRUE(lineShown(card->emailLine()));

  // Clearing here leaves only requests made by signing out.
  service.clearLog();
  card->signInButton()->click();
  // No question.
  EXPECT_EQ(ScrimDialog::topmost(window.get()), nullptr);
  // Sign-out ends asynchronously, and the short pump afterwards lets the card catch up before it
  // is checked.
  ASSERT_TRUE(waitUntil([&] { return !auth->signedIn(); }, 10000));
  pumpEvents(20);
  EXPECT_EQ(card->signInButton()->text(), S::logIn());
  EXPECT_FALSE(lineShown(card->emailLine()));
  EXPECT_FALSE(QFileInfo::exists(sessionFile()));
  EXPECT_FALSE(signOutRequested());
}

TEST_F(AccountCardTest, ASessionWithoutAnEmailShowsLogOutAndNoAddressLine) {
  service.setPasswordAnswer(FakeAccountService::Answer::tokens(/*withEmail=*/false));
  start();
  ASSERT_TRUE(signInThroughDialog());
  EXPECT_EQ(card->signInButton()->text(), S::logOut());
  EXPECT_TRUE(card->signInButton()->isEnabled());
  EXPECT_FALSE(lineShown(card->emailLine()));
}

TEST_F(AccountCardTest, AFailedSignOutIsSwallowedAndLeavesTheSessionShown) {
  start(std::nullopt, std::make_shared<UndeletableStore>());
  ASSERT_TRUE(signInThroughDialog());
  card->signInButton()->click();
  // A failed sign-out changes nothing to wait for, so events are pumped for a fixed time.
  pumpEvents(500);
  EXPECT_TRUE(auth->signedIn());
  EXPECT_EQ(card->signInButton()->text(), S::logOut());
  EXPECT_EQ(card->emailLine()->text(), QString::fromLatin1(kEmail));
  EXPECT_EQ(ScrimDialog::topmost(window.get()), nullptr);
}

TEST_F(AccountCardTest, WithoutTheServiceLogInIsOffButAStoredSessionCanBeSignedOut) {
  // A session stored by an earlier run that had the service configured.
  start();
  ASSERT_TRUE(signInThroughDialog());
  window.reset();

  // The no-address pass must leave the stored session in place, because the no-key pass restores
  // it again. Only the last pass signs out.
  for (const bool missingKey : {false, true}) {
    SCOPED_TRACE(missingKey ? "no key" : "no address");
    ServiceConfig config = service.config();
    (missingKey ? config.accountApiKey : config.accountServiceUrl).clear();
    start(config);
    EXPECT_TRUE(lineShown(card->notConfiguredLine()));
    EXPECT_EQ(card->notConfiguredLine()->text(), S::accountNotConfigured());
    EXPECT_EQ(card->signInButton()->text(), S::logIn());
    EXPECT_FALSE(card->signInButton()->isEnabled());
    card->signInButton()->click();
    EXPECT_EQ(ScrimDialog::topmost(window.get()), nullptr);

    // The restored session shows and can be signed out.
    ASSERT_TRUE(restore());
    EXPECT_EQ(card->signInButton()->text(), S::logOut());
    EXPECT_TRUE(card->signInButton()->isEnabled());
    EXPECT_EQ(card->emailLine()->text(), QString::fromLatin1(kEmail));
    EXPECT_TRUE(lineShown(card->notConfiguredLine()));
    if (missingKey) {
      card->signInButton()->click();
      ASSERT_TRUE(waitUntil([&] { return !auth->signedIn(); }, 10000));
      pumpEvents(20);
      EXPECT_FALSE(QFileInfo::exists(sessionFile()));
      EXPECT_EQ(card->signInButton()->text(), S::logIn());
      // Once signed out, the button returns to Log in but stays disabled while the service is
      // unconfigured.
      EXPECT_FALSE(card->signInButton()->isEnabled());
    }
    window.reset();
  }
}

}  // namespace
