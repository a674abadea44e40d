/*
 * Drives AuthController through restore, password and browser sign-in, sign-out and cancel,
 * against the fixture's fake account service, browser double and a session store in a temporary
 * folder. Each test builds a controller with makeController and can hand it a store double:
 * HeldStore blocks reads so a sign-in or sign-out can land in the middle of a restore, and
 * StuckStore makes every delete throw. Fixture helpers start one asynchronous call and wait until
 * its callback ran. countChanges tallies the changed signal, so tests can assert how many
 * notifications a step produced. Expectations cover the in-memory session, the session file's
 * bytes and the requests the fake service logged.
 */
#include "data/auth/auth_controller.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>

#include <condition_variable>
#include <mutex>

#include "auth_fixture.h"
#include "platform/errors.h"

using namespace talvoren;
using talvoren::test::FakeAccountService;
using talvoren::test::FakeBrowser;
using talvoren::test::MessageCapture;
using talvoren::test::readAll;
using talvoren::test::waitUntil;
using Answer = FakeAccountService::Answer;

namespace {

const QString kEmail = QStringLiteral("user@example.com");
const QString kPassword = QStringLiteral("correct horse");
// A session already on disk before the controller starts; comparing against it tells a restored
// session from one a sign-in produced.
const AuthSession kStored{QStringLiteral("stored-access-s1"), QStringLiteral("stored-refresh-s1"),
                          QStringLiteral("stored@example.com")};

// Its reads wait until released (at most 10 s, so a failed test cannot hang
// the pool) before they answer; it counts them.
class HeldStore : public AuthStore {
 public:
  // Reads first and holds what it read: a restore that has its older
  // session in hand while a sign-in or sign-out lands.
  std::optional<AuthSession> read() const override {
    // The base read runs before the wait, so the value returned is what the store gave at entry,
    // even if a sign-in writes or a sign-out clears the file while this call is blocked.
    std::optional<AuthSession> found = AuthStore::read();
    std::unique_lock lock(mutex_);
    // Counted and announced before blocking, so a test waiting for reads() == 1 knows the restore
    // has reached the store and is now held.
    ++reads_;
    wake_.notify_all();
    // The predicate lets a read that comes after release() pass straight through; without a
    // release the read still answers after 10 s.
    wake_.wait_for(lock, std::chrono::seconds(10), [&] { return released_; });
    return found;
  }
  // Sets the flag under the lock and wakes every blocked read; calling it before any read makes
  // all reads answer at once.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    wake_.notify_all();
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  // Mutable because read() and reads() are const yet must lock, wait and count.
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  mutable int reads_ = 0;
  bool released_ = false;
};

// A session file that cannot be deleted.
class StuckStore : public AuthStore {
 public:
  // Every delete throws FileSystemError carrying the store's path; FailedSignOutKeepsTheSession
  // uses this to show that a failed delete leaves the session, the file and the change count
  // untouched.
  void clear() const override { throw FileSystemError(QStringLiteral("cannot delete"), path()); }
};

class AuthControllerTest : public talvoren::test::AuthFixture {
 protected:
  void SetUp() override {
    AuthFixture::SetUp();
    // The account every password sign-in here uses, registered after the fixture has made the
    // folders and set the loopback options.
    service.setAccount(kEmail, kPassword);
  }
  // How often `c` notified.
  static std::shared_ptr<int> countChanges(AuthController& c) {
    // Shared so the handler can keep counting after this call returns; the connection has c as its
    // context, so it goes away with the controller.
    auto n = std::make_shared<int>(0);
    QObject::connect(&c, &AuthController::changed, &c, [n] { ++*n; });
    return n;
  }
};

// ---------------------------------------------------------------------------
// Restore

TEST_F(AuthControllerTest, RestoresTheStoredSessionOnce) {
  auto held = std::make_shared<HeldStore>();
  // Released before any read, so this restore runs straight through.
  held->release();
  held->write(kStored);
  auto c = makeController(std::nullopt, held);
  const auto changes = countChanges(*c);
  EXPECT_FALSE(c->session());
  restore(*c);
  EXPECT_EQ(c->session(), kStored);
  EXPECT_TRUE(c->restoreEnded());
  // Exactly one notification for the restored session.
  EXPECT_EQ(*changes, 1);

  // Later calls start nothing and answer at once.
  bool again = false;
  // A second restore calls back at once, before any event is pumped, and neither reads the store
  // again nor notifies.
  c->restore(&context, [&] { again = true; });
  EXPECT_TRUE(again);
  // Pumped so that a queued read or signal would be counted before the checks below.
  talvoren::test::pumpEvents();
  EXPECT_EQ(held->reads(), 1);
  EXPECT_EQ(*changes, 1);
  EXPECT_TRUE(service.requests().isEmpty()) << "restoring asks the service nothing";
}

TEST_F(AuthControllerTest, RestoreWithoutAFileIsSignedOut) {
  auto c = makeController();
  restore(*c);
  EXPECT_TRUE(c->restoreEnded());
  EXPECT_FALSE(c->session());
}

TEST_F(AuthControllerTest, SignInDuringAHeldRestoreKeepsItsSession) {
  auto held = std::make_shared<HeldStore>();
  held->write(kStored);
  auto c = makeController(std::nullopt, held);
  bool restored = false;
  // The restore starts and then blocks inside read with the stored session in hand.
  c->restore(&context, [&] { restored = true; });
  ASSERT_TRUE(waitUntil([&] { return held->reads() == 1; }));

  // This sign-in completes while the restore is still held, so the controller and the file both
  // move to the newer session.
  const auto out = passwordSignIn(*c, kEmail, kPassword);
  ASSERT_TRUE(out.value) << out.errorText().toStdString();
  ASSERT_TRUE(c->session());
  const AuthSession signedIn = *c->session();
  EXPECT_EQ(signedIn.email, kEmail);

  // Counting starts only now, so only what the late restore does is seen; zero means it neither
  // replaced the session nor notified again.
  const auto changes = countChanges(*c);
  held->release();
  ASSERT_TRUE(waitUntil([&] { return restored; }));
  EXPECT_EQ(c->session(), signedIn) << "the restore must not put the older session back";
  EXPECT_EQ(*changes, 0);
  // Calls the base read to skip the hold: the file still holds the sign-in's session, so the
  // restore wrote nothing back.
  EXPECT_EQ(held->AuthStore::read(), signedIn);
}

TEST_F(AuthControllerTest, SignOutDuringAHeldRestoreStaysSignedOut) {
  auto held = std::make_shared<HeldStore>();
  held->write(kStored);
  auto c = makeController(std::nullopt, held);
  bool restored = false;
  c->restore(&context, [&] { restored = true; });
  ASSERT_TRUE(waitUntil([&] { return held->reads() == 1; }));
  // The file goes while the restore still waits to read it... or has read it:
  // either way the sign-out has the last word.
  ASSERT_TRUE(signOut(*c).value);
  held->release();
  ASSERT_TRUE(waitUntil([&] { return restored; }));
  EXPECT_FALSE(c->session());
}

// ---------------------------------------------------------------------------
// Password sign-in and sign-out

TEST_F(AuthControllerTest, PasswordSignInTakesStoresAndNotifies) {
  auto c = makeController();
  const auto changes = countChanges(*c);
  bool sawSessionInNotification = false;
  // Runs inside the changed notification and records whether signedIn() is already true then,
  // which shows the session is set before listeners hear of it.
  QObject::connect(c.get(), &AuthController::changed, c.get(), [&] { sawSessionInNotification = c->signedIn(); });
  const auto out = passwordSignIn(*c, kEmail, kPassword);
  ASSERT_TRUE(out.value) << out.errorText().toStdString();
  EXPECT_TRUE(sawSessionInNotification);
  EXPECT_EQ(*changes, 1);
  EXPECT_EQ(c->session()->email, kEmail);
  EXPECT_EQ(store->read(), c->session());
}

TEST_F(AuthControllerTest, FailedPasswordSignInLeavesTheSessionAsItWas) {
  store->write(kStored);
  // Byte snapshot of the file, compared at the end to show a refused password writes nothing.
  const QByteArray before = readAll(sessionFile());
  auto c = makeController();
  restore(*c);
  const auto changes = countChanges(*c);
  const auto out = passwordSignIn(*c, kEmail, QStringLiteral("wrong"));
  EXPECT_TRUE(out.error);
  EXPECT_EQ(c->session(), kStored);
  EXPECT_EQ(*changes, 0);
  EXPECT_EQ(readAll(sessionFile()), before);
}

TEST_F(AuthControllerTest, SignOutDeletesTheFileAndSendsNoRequest) {
  auto c = makeController();
  ASSERT_TRUE(passwordSignIn(*c, kEmail, kPassword).value);
  ASSERT_TRUE(QFileInfo::exists(sessionFile()));
  // Cleared after sign-in so the final empty check sees only what sign-out sent.
  service.clearLog();
  const auto changes = countChanges(*c);
  ASSERT_TRUE(signOut(*c).value);
  EXPECT_FALSE(c->session());
  EXPECT_EQ(*changes, 1);
  EXPECT_FALSE(QFileInfo::exists(sessionFile()));
  EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(AuthControllerTest, FailedSignOutKeepsTheSession) {
  auto stuck = std::make_shared<StuckStore>();
  stuck->write(kStored);
  auto c = makeController(std::nullopt, stuck);
  // The stored session is restored first, so there is something for sign-out to fail to remove.
  restore(*c);
  const auto changes = countChanges(*c);
  const auto out = signOut(*c);
  EXPECT_TRUE(out.error);
  EXPECT_EQ(c->session(), kStored);
  EXPECT_EQ(*changes, 0);
  EXPECT_TRUE(QFileInfo::exists(sessionFile()));
}

TEST_F(AuthControllerTest, ResultsReachOnlyALiveContextButTheSessionIsTakenAnyway) {
  auto c = makeController();
  // The fake holds requests, so the context can be destroyed while the sign-in is still waiting
  // for its answer.
  service.hold();
  bool called = false;
  {
    QObject gone;
    c->signInWithPassword(
        kEmail, kPassword, &gone, [&] { called = true; }, [&](std::exception_ptr) { called = true; });
    // heldNow() == 1 shows the request reached the service before the context leaves scope.
    ASSERT_TRUE(waitUntil([&] { return service.heldNow() == 1; }));
  }
  service.release();
  ASSERT_TRUE(waitUntil([&] { return c->signedIn(); }));
  // Queued callbacks get their chance here; neither runs because their context is gone, yet the
  // controller has taken and stored the session.
  talvoren::test::pumpEvents();
  EXPECT_FALSE(called);
  EXPECT_EQ(store->read(), c->session());
}

// ---------------------------------------------------------------------------
// Not configured

class AuthControllerUnconfigured : public AuthControllerTest, public ::testing::WithParamInterface<int> {};

TEST_P(AuthControllerUnconfigured, OffersNoSignInButRestoresAndSignsOut) {
  ServiceConfig config = service.config();
  // Bit 1 drops the service address and bit 2 the API key, so parameter 3 drops both.
  if (GetParam() & 1) config.accountServiceUrl.clear();
  if (GetParam() & 2) config.accountApiKey.clear();
  store->write(kStored);
  auto c = makeController(config);
  EXPECT_FALSE(c->configured());

  restore(*c);
  // Restore needs only the store, so a missing address or key does not hide a stored session.
  EXPECT_EQ(c->session(), kStored) << "a stored session still shows";

  // Both sign-in kinds fail with AuthError before anything leaves the program: no browser address,
  // no loopback listener, no request.
  const auto password = passwordSignIn(*c, kEmail, kPassword);
  ASSERT_TRUE(password.error);
  EXPECT_THROW(std::rethrow_exception(password.error), AuthError);
  const auto social = socialSignIn(*c, QStringLiteral("google"));
  ASSERT_TRUE(social.error);
  EXPECT_THROW(std::rethrow_exception(social.error), AuthError);
  EXPECT_TRUE(browser.addresses().isEmpty());
  EXPECT_FALSE(DesktopOAuth::listening());
  EXPECT_TRUE(service.requests().isEmpty());
  EXPECT_EQ(c->session(), kStored);

  // Sign-out needs no service and still clears the session and the file.
  ASSERT_TRUE(signOut(*c).value);
  EXPECT_FALSE(c->session());
  EXPECT_FALSE(QFileInfo::exists(sessionFile()));
}

INSTANTIATE_TEST_SUITE_P(Missing, AuthControllerUnconfigured, ::testing::Values(1, 2, 3),
                         [](const auto& info) {
                           // Names the instances after what the parameter removes: 1, 2 or 3.
                           return std::string(info.param == 1 ? "Address" : info.param == 2 ? "Key" : "Both");
                         });

TEST_F(AuthControllerTest, ConfiguredWhenBothAreThere) {
  EXPECT_TRUE(makeController()->configured());
}

// ---------------------------------------------------------------------------
// Browser sign-in

TEST_F(AuthControllerTest, BrowserRoundTripStoresTheSessionForTheNextStart) {
  // The double follows the authorize address itself, so the fake service sees an authorize request
  // followed by a code exchange.
  browser.setMode(FakeBrowser::Mode::actAsBrowser);
  service.setSocialEmail(QStringLiteral("social@example.com"));
  auto c = makeController();
  const auto changes = countChanges(*c);
  const auto out = socialSignIn(*c, QStringLiteral("kakao"));
  ASSERT_TRUE(out.value) << out.errorText().toStdString();
  EXPECT_TRUE(*out.value);
  EXPECT_EQ(*changes, 1);
  ASSERT_TRUE(c->session());
  EXPECT_EQ(c->session()->email, QStringLiteral("social@example.com"));
  // The verifier is dropped once the exchange has succeeded.
  EXPECT_EQ(c->service().codeVerifier(), std::nullopt);
  ASSERT_TRUE(browser.waitUntilDone());
  EXPECT_EQ(browser.finalStatus(), 200);
  // The browser's last answer was 200 and the loopback listener stops after the round trip.
  EXPECT_TRUE(waitUntil([] { return !DesktopOAuth::listening(); }));

  const QByteArray file = readAll(sessionFile());
  ASSERT_FALSE(file.isEmpty());
  EXPECT_EQ(file.at(0), 1);
  // The session file must not hold the access token's plain bytes.
  EXPECT_FALSE(file.contains(c->session()->accessToken.toUtf8()));

  // The next start, over the same folders.
  auto next = makeController(std::nullopt, std::make_shared<AuthStore>());
  restore(*next);
  EXPECT_EQ(next->session(), c->session());
  EXPECT_EQ(refreshOrLogout(), QStringList());
  EXPECT_EQ(service.lines(),
            (QStringList{service.lines().at(0), QStringLiteral("POST /auth/v1/token?grant_type=pkce")}));
  EXPECT_TRUE(service.lines().at(0).startsWith("GET /auth/v1/authorize?provider=kakao&redirect_to="));
}

TEST_F(AuthControllerTest, BrowserSignInThatEndsWithoutACodeIsFalse) {
  struct Case {
    const char* name;
    FakeBrowser::Mode mode;
    bool authorizeError;
    std::optional<Answer> exchange;
    bool verifierStays;
  };
  // In every case the sign-in ends with false rather than an error, and the verifier stays because
  // no exchange succeeded.
  const Case cases[] = {
      {"browser did not open", FakeBrowser::Mode::answerFalse, false, std::nullopt, true},
      {"the service answered error", FakeBrowser::Mode::actAsBrowser, true, std::nullopt, true},
      {"refused exchange", FakeBrowser::Mode::actAsBrowser, false,
       Answer::status(400, R"({"error":"invalid_grant"})"), true},
  };
  store->write(kStored);
  const QByteArray before = readAll(sessionFile());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    browser.setMode(k.mode);
    service.setAuthorizeError(k.authorizeError);
    service.setPkceAnswer(k.exchange);
    service.clearLog();
    // A new controller for each case, each starting from the restored stored session.
    auto c = makeController();
    restore(*c);
    QElapsedTimer clock;
    clock.start();
    const auto out = socialSignIn(*c, QStringLiteral("google"));
    ASSERT_TRUE(out.value) << out.errorText().toStdString();
    EXPECT_FALSE(*out.value);
    // Well under the 5000 ms listener wait the fixture sets, so the flow ends on the failure
    // itself instead of the timeout.
    EXPECT_LT(clock.elapsed(), 2000) << "ends at once, not at the time limit";
    EXPECT_EQ(c->session(), kStored);
    EXPECT_EQ(readAll(sessionFile()), before);
    EXPECT_EQ(c->service().codeVerifier().has_value(), k.verifierStays);
    // When the browser does not open, not even the authorize request is made.
    if (k.mode == FakeBrowser::Mode::answerFalse) EXPECT_TRUE(service.requests().isEmpty());
    browser.waitUntilDone();
    // Waits for the double and the listener to finish so the next case starts with neither
    // running.
    EXPECT_TRUE(waitUntil([] { return !DesktopOAuth::listening(); }));
    EXPECT_EQ(refreshOrLogout(), QStringList());
  }
}

TEST_F(AuthControllerTest, ACancelDuringTheBrowserCodeExchangeDropsItsAnswer) {
  browser.setMode(FakeBrowser::Mode::actAsBrowser);
  store->write(kStored);
  const QByteArray before = readAll(sessionFile());
  auto c = makeController();
  restore(*c);
  const auto changes = countChanges(*c);
  // Held so the cancel can land while the code exchange is in flight.
  service.hold();
  bool answered = false;
  c->signInWithSocial(
      QStringLiteral("google"), nullptr, [&](bool) { answered = true; }, [&](std::exception_ptr) { answered = true; });
  // Up to 5 s for the double to get through the authorize step and reach the exchange.
  ASSERT_TRUE(waitUntil([&] { return service.heldNow() == 1; }, 5000));
  c->cancelSignIn();
  // The service hands out a sound session after all.
  service.release();
  ASSERT_TRUE(waitUntil([&] { return service.heldNow() == 0; }));
  // Extra event pumping so that a late callback or changed signal would be seen.
  talvoren::test::pumpEvents(300);
  EXPECT_FALSE(answered);
  EXPECT_EQ(*changes, 0);
  EXPECT_EQ(c->session(), kStored);
  EXPECT_EQ(readAll(sessionFile()), before);
  // The exchange did reach the service; the controller dropped its answer instead of taking the
  // session.
  EXPECT_EQ(service.lines().last(), QStringLiteral("POST /auth/v1/token?grant_type=pkce"));

  // The next browser sign-in still goes through.
  const auto out = socialSignIn(*c, QStringLiteral("kakao"));
  ASSERT_TRUE(out.value) << out.errorText().toStdString();
  EXPECT_TRUE(*out.value);
  EXPECT_NE(c->session(), kStored);
}

TEST_F(AuthControllerTest, FailedBrowserExchangeIsPassedOnWithoutSecrets) {
  browser.setMode(FakeBrowser::Mode::actAsBrowser);
  // A 200 answer with an access token but no refresh token makes the exchange fail after a code
  // was issued.
  service.setPkceAnswer(Answer::status(200, R"({"access_token":"leaky-access-token-77"})"));
  auto c = makeController();
  MessageCapture messages;
  const auto out = socialSignIn(*c, QStringLiteral("google"));
  ASSERT_TRUE(out.error);
  EXPECT_FALSE(c->session());
  EXPECT_FALSE(QFileInfo::exists(sessionFile()));
  ASSERT_EQ(service.codes().size(), 1);
  // The issued code, the verifier kept after the failed exchange, the API key and the token in the
  // answer must appear neither in the error text nor in any captured Qt message.
  QStringList secrets = {service.codes().front(), *c->service().codeVerifier(), FakeAccountService::kApiKey,
                         QStringLiteral("leaky-access-token-77")};
  const QString text = out.errorText();
  for (const QString& secret : secrets) {
    EXPECT_FALSE(text.contains(secret));
    for (const QString& line : messages.lines()) EXPECT_FALSE(line.contains(secret)) << line.toStdString();
  }
  browser.waitUntilDone();
}

}  // namespace
