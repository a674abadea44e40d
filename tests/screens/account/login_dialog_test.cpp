/*
 * Drives the login dialog end to end through the AccountUi fixture: start() builds the window, the
 * account card and the auth state against a fake account service and a fake browser, openDialog()
 * opens a dialog, and each test works its fields and buttons, then checks what the service logged,
 * the dialog's busy and finished state, its error and info lines, and the card. The service can
 * hold its answer until release(), so a test can look at the dialog mid-request or close it before
 * the answer lands. Browser sign-in is observed through the fake browser's recorded addresses and
 * DesktopOAuth::listening(), the state of the local wait. Tests that restart per case tear the
 * window and auth down before the next start().
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPointer>

#include <functional>
#include <vector>

#include "screens/account/account_fixture.h"
#include "support/accessibility_audit.h"
#include "support/announcements.h"
#include "widgets/accessible.h"
#include "widgets/spinner.h"

using namespace talvoren;
using namespace talvoren::test;

namespace {

// Adds nothing to AccountUi; every test reaches start(), openDialog(), service, browser, auth,
// card and window through it.
class LoginDialogTest : public AccountUi {};

// Reads the JSON body the fake service recorded; a body that is not a JSON object yields an empty
// object whose value() lookups are undefined, so a malformed body fails the comparisons that use
// it instead of crashing.
QJsonObject bodyOf(const FakeAccountService::Request& request) {
  return QJsonDocument::fromJson(request.body).object();
}

// --- e-mail and password ----------------------------------------------------

TEST_F(LoginDialogTest, ABlankEmailOrAnEmptyPasswordSendsNothingAndSaysNothing) {
  // One start() serves all four cases: each case opens and cancels its own dialog, so the service
  // log must still be empty after the last one.
  start();
  struct Case {
    const char* email;
    const char* password;
  };
  // The cases are an empty e-mail, an e-mail of spaces, a valid e-mail with an empty password, and
  // blanks with a tab and an empty password; three spaces send nothing, so the e-mail counts as
  // blank once trimmed.
  for (const Case c : {Case{"", "secret"}, Case{"   ", "secret"}, Case{kEmail, ""}, Case{" \t ", ""}}) {
    // The brackets keep blanks and empty strings visible in a failure trace.
    SCOPED_TRACE(QStringLiteral("[%1] [%2]").arg(c.email, c.password).toStdString());
    LoginDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    dialog->emailField()->setText(QString::fromLatin1(c.email));
    dialog->passwordField()->setText(QString::fromLatin1(c.password));
    // Both the button and Return in the password field are tried, so neither path may start a
    // request.
    dialog->signInButton()->click();
    pressKey(dialog->passwordField(), Qt::Key_Return);
    // Gives a queued request time to reach the service before the empty log is checked.
    pumpEvents(100);
    EXPECT_TRUE(service.requests().isEmpty());
    EXPECT_FALSE(dialog->busy());
    EXPECT_FALSE(dialog->isFinished());
    EXPECT_FALSE(lineShown(dialog->errorLine()));
    EXPECT_FALSE(lineShown(dialog->infoLine()));
    // Closes this case's dialog so the next case opens a fresh one.
    dialog->cancelButton()->click();
    pumpEvents(20);
  }
}

TEST_F(LoginDialogTest, TheEmailIsTrimmedAndThePasswordArrivesAsTyped) {
  start();
  LoginDialog* dialog = openDialog();
  ASSERT_TRUE(dialog);
  // The QPointer turns null when the dialog deletes itself after signing in, so the wait and later
  // checks never touch a freed dialog.
  QPointer<LoginDialog> guard(dialog);
  // Two blanks before the address and one after; the request body must carry kEmail without any of
  // them.
  dialog->emailField()->setText(QStringLiteral("  ") + QString::fromLatin1(kEmail) + QStringLiteral(" "));
  dialog->passwordField()->setText(QString::fromLatin1(kPassword));
  // Enter in the password field starts it.
  pressKey(dialog->passwordField(), Qt::Key_Return);
  // Ends when the dialog has finished or is already gone, within 10 s.
  ASSERT_TRUE(waitUntil([&] { return !guard || guard->isFinished(); }, 10000));

  const QList<FakeAccountService::Request> sent = passwordRequests();
  // Exactly one password request reaches the service for one Return.
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(bodyOf(sent[0]).value(QStringLiteral("email")).toString(), QString::fromLatin1(kEmail));
  // The password is compared with what was typed, character for character.
  EXPECT_EQ(bodyOf(sent[0]).value(QStringLiteral("password")).toString(), QString::fromLatin1(kPassword));
  // Signed in: the card follows.
  EXPECT_TRUE(auth->signedIn());
  // The card follows the sign-in: its button now offers log-out and its e-mail line shows the
  // trimmed address.
  EXPECT_EQ(card->signInButton()->text(), S::logOut());
  EXPECT_EQ(card->emailLine()->text(), QString::fromLatin1(kEmail));
}

TEST_F(LoginDialogTest, WhileASignInRunsNothingStartsAnother) {
  start();
  // While held, the service does not answer until release(), so the dialog stays busy for the
  // checks that follow.
  service.hold();
  LoginDialog* dialog = openDialog();
  ASSERT_TRUE(dialog);
  QPointer<LoginDialog> guard(dialog);
  dialog->emailField()->setText(QString::fromLatin1(kEmail));
  dialog->passwordField()->setText(QString::fromLatin1(kPassword));
  pressKey(dialog->passwordField(), Qt::Key_Return);
  // Waits until the request is actually parked at the service, so busy is checked mid-request and
  // not before the key press took effect.
  ASSERT_TRUE(waitUntil([&] { return service.heldNow() == 1; }));

  // Busy: the fields, the sign-in button and both providers are off, Cancel
  // is not; the field with the focus keeps it, read-only.
  EXPECT_TRUE(dialog->busy());
  // Each of the five controls must be enabled only if it holds the focus, so the field Return was
  // pressed in keeps the focus instead of handing it on.
  const QWidget* focused = QApplication::focusWidget();
  for (QWidget* w : {static_cast<QWidget*>(dialog->emailField()), static_cast<QWidget*>(dialog->passwordField()),
                     static_cast<QWidget*>(dialog->signInButton()), static_cast<QWidget*>(dialog->googleButton()),
                     static_cast<QWidget*>(dialog->kakaoButton())})
    EXPECT_EQ(w->isEnabled(), w == focused) << w->objectName().toStdString();
  // The focused field stays enabled to keep the focus but must refuse edits; this is checked when
  // that field is the password field.
  if (focused == dialog->passwordField()) EXPECT_TRUE(dialog->passwordField()->isReadOnly());
  EXPECT_TRUE(dialog->cancelButton()->isEnabled());
  // The password sign-in shows the spinner in its button instead of the text.
  EXPECT_TRUE(dialog->signInSpinner()->isVisibleTo(dialog));
  // The button's text is emptied while the spinner stands in its place.
  EXPECT_TRUE(dialog->signInButton()->text().isEmpty());

  // Four more attempts: Return and keypad Enter in the field, then passwordLogin() and
  // socialLogin() called directly, which bypass the disabled widgets, so the dialog itself must
  // refuse them while busy.
  pressKey(dialog->passwordField(), Qt::Key_Return);
  pressKey(dialog->passwordField(), Qt::Key_Enter);
  dialog->passwordLogin();
  dialog->socialLogin(QStringLiteral("google"));
  pumpEvents(200);
  // Still one request and one held, no browser address and no listener: none of the four attempts
  // started anything.
  EXPECT_EQ(passwordRequests().size(), 1);
  EXPECT_EQ(service.heldNow(), 1);
  EXPECT_TRUE(browser.addresses().isEmpty());
  EXPECT_FALSE(DesktopOAuth::listening());

  // The held answer now arrives; the count stays at one and the sign-in completes.
  service.release();
  ASSERT_TRUE(waitUntil([&] { return !guard || guard->isFinished(); }, 10000));
  EXPECT_EQ(passwordRequests().size(), 1);
  EXPECT_TRUE(auth->signedIn());
}

TEST_F(LoginDialogTest, ACancelledPasswordSignInDropsTheLaterAnswer) {
  // Every way the dialog closes while the service holds its answer.
  struct Case {
    const char* name;
    std::function<void(LoginDialog*)> close;
  };
  // Three ways to close: Cancel, Escape on the dialog, and deleting it outright, which ends it
  // without any finishing call.
  const std::vector<Case> cases = {
      {"Cancel", [](LoginDialog* d) { d->cancelButton()->click(); }},
      {"Escape", [](LoginDialog* d) { pressKey(d, Qt::Key_Escape); }},
      {"the dialog deleted", [](LoginDialog* d) { delete d; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // start() inside the loop gives each case a fresh window, auth state and card; the teardown at
    // the end of the loop allows it.
    start();
    service.hold();
    LoginDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    QPointer<LoginDialog> guard(dialog);
    dialog->emailField()->setText(QString::fromLatin1(kEmail));
    dialog->passwordField()->setText(QString::fromLatin1(kPassword));
    dialog->signInButton()->click();
    ASSERT_TRUE(waitUntil([&] { return service.heldNow() == 1; }));
    // Closes while the request is held, so the answer can only arrive afterwards.
    c.close(dialog);
    // For the deleted dialog the guard is null at once; otherwise the dialog reports finished.
    ASSERT_TRUE(waitUntil([&] { return !guard || guard->isFinished(); }));

    // The service answers a sound session after all.
    service.release();
    // heldNow() dropping to zero shows the held answer was sent; pumpEvents then gives the client
    // time to receive and drop it.
    ASSERT_TRUE(waitUntil([&] { return service.heldNow() == 0; }));
    pumpEvents(300);
    EXPECT_FALSE(auth->signedIn());
    // No session file was written for the dropped answer.
    EXPECT_FALSE(QFileInfo::exists(AuthStore().path()));
    EXPECT_EQ(card->signInButton()->text(), S::logIn());
    // Still one request: closing did not resend.
    EXPECT_EQ(passwordRequests().size(), 1);

    // A new dialog still signs in.
    ASSERT_TRUE(signInThroughDialog());
    // The file exists after the new sign-in, so its absence above came from dropping the answer.
    EXPECT_TRUE(QFileInfo::exists(AuthStore().path()));
    // Teardown for the next case: window and auth go, the session file is removed and the log
    // cleared, so the next case's checks for no file and one request start from nothing.
    window.reset();
    auth.reset();
    QFile::remove(AuthStore().path());
    service.clearLog();
  }
}

TEST_F(LoginDialogTest, EveryPasswordFailureShowsOneLineAndGivesTheFieldsBack) {
  struct Case {
    const char* name;
    const char* password;
    // An empty answer leaves the fake service's own behaviour in place, which rejects "not it" and
    // accepts kPassword; unreachable swaps the service address.
    std::optional<FakeAccountService::Answer> answer;
    bool unreachable;
  };
  const Case cases[] = {
      {"wrong password", "not it", std::nullopt, false},
      {"server error", kPassword, FakeAccountService::Answer::status(500, R"({"msg":"boom"})"), false},
      {"no token", kPassword, FakeAccountService::Answer::status(200, R"({"user":{}})"), false},
      {"no service", kPassword, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for every case, nullopt included, so each case states its own answer.
    service.setPasswordAnswer(c.answer);
    ServiceConfig config = service.config();
    // Points the account service at a port the fake reports as unused, so the request cannot
    // connect.
    if (c.unreachable)
      config.accountServiceUrl = QStringLiteral("http://127.0.0.1:%1").arg(FakeAccountService::unusedPort());
    start(config);
    LoginDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    QPointer<LoginDialog> guard(dialog);
    dialog->emailField()->setText(QString::fromLatin1(kEmail));
    dialog->passwordField()->setText(QString::fromLatin1(c.password));
    dialog->signInButton()->click();
    // Waits for the attempt to end, allowing 10 s for the failed connection.
    ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }, 10000));

    // Every failure leaves the dialog open and signed out, with one error line and no info line,
    // the controls enabled, the button's label back and the spinner hidden.
    EXPECT_FALSE(dialog->isFinished());
    EXPECT_FALSE(auth->signedIn());
    EXPECT_TRUE(lineShown(dialog->errorLine()));
    EXPECT_EQ(dialog->errorLine()->text(), S::loginFailed());
    EXPECT_FALSE(lineShown(dialog->infoLine()));
    EXPECT_TRUE(dialog->emailField()->isEnabled());
    EXPECT_TRUE(dialog->passwordField()->isEnabled());
    EXPECT_TRUE(dialog->signInButton()->isEnabled());
    EXPECT_EQ(dialog->signInButton()->text(), S::logIn());
    EXPECT_FALSE(dialog->signInSpinner()->isVisibleTo(dialog));
    // The field keeps what was typed; the line stays while the user edits.
    EXPECT_EQ(dialog->passwordField()->text(), QString::fromLatin1(c.password));
    // The right password is typed in; editing must not clear the error line.
    dialog->passwordField()->setText(QString::fromLatin1(kPassword));
    pumpEvents(50);
    EXPECT_EQ(dialog->errorLine()->text(), S::loginFailed());
    EXPECT_TRUE(lineShown(dialog->errorLine()));

    // The next attempt clears it at once.
    service.hold();
    // The service is held, so the check below sees the line cleared by the click itself, before
    // any answer.
    dialog->signInButton()->click();
    EXPECT_FALSE(lineShown(dialog->errorLine()));
    // Released so the second attempt finishes one way or the other.
    service.release();
    // A second attempt that signs in closes the dialog, which then deletes itself.
    ASSERT_TRUE(waitUntil([&] { return !guard || !guard->busy() || guard->isFinished(); }, 10000));
    // Lets a dialog that finished delete itself before the guard is read.
    pumpEvents(20);
    // Only the wrong password is mended by typing the right one.
    const bool mended = !c.answer && !c.unreachable;
    EXPECT_EQ(auth->signedIn(), mended);
    if (!mended) {
      // A failing dialog stays open, so its guard is still set and it shows the same line again.
      ASSERT_TRUE(guard);
      EXPECT_EQ(guard->errorLine()->text(), S::loginFailed());
    }
    // Teardown so the next case starts with a fresh window and auth state and an empty service
    // log.
    window.reset();
    auth.reset();
    service.clearLog();
  }
}

// --- browser sign-in ---------------------------------------------------------

TEST_F(LoginDialogTest, ABrowserThatCannotOpenShowsCanceled) {
  start();
  // answerFalse makes the fake browser report that the address could not be opened.
  browser.setMode(FakeBrowser::Mode::answerFalse);
  // Each provider button is tried in its own dialog.
  for (const bool kakao : {false, true}) {
    LoginDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    (kakao ? dialog->kakaoButton() : dialog->googleButton())->click();
    // The failed open ends the busy state without waiting for the sign-in's time limit.
    ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }, 5000));
    EXPECT_EQ(dialog->errorLine()->text(), S::oauthCanceled());
    EXPECT_TRUE(lineShown(dialog->errorLine()));
    EXPECT_FALSE(lineShown(dialog->infoLine()));
    EXPECT_TRUE(dialog->googleButton()->isEnabled());
    EXPECT_TRUE(dialog->kakaoButton()->isEnabled());
    EXPECT_TRUE(dialog->emailField()->isEnabled());
    EXPECT_FALSE(dialog->isFinished());
    // The local listener is closed again after the failed open.
    EXPECT_FALSE(DesktopOAuth::listening());
    dialog->cancelButton()->click();
    pumpEvents(20);
  }
  // Both addresses were still handed to the browser, in click order, each naming its provider in
  // the query.
  ASSERT_EQ(browser.addresses().size(), 2);
  EXPECT_TRUE(browser.addresses()[0].query().contains(QStringLiteral("provider=google")));
  EXPECT_TRUE(browser.addresses()[1].query().contains(QStringLiteral("provider=kakao")));
}

TEST_F(LoginDialogTest, WhileTheBrowserIsOutTheDialogWaitsAndSaysSo) {
  start();
  // answerTrue makes the fake browser report success but never come back, so the dialog keeps
  // waiting.
  browser.setMode(FakeBrowser::Mode::answerTrue);
  LoginDialog* dialog = openDialog();
  ASSERT_TRUE(dialog);
  dialog->googleButton()->click();
  // listening() turning true shows the dialog's local wait has opened.
  ASSERT_TRUE(waitUntil([] { return DesktopOAuth::listening(); }, 5000));
  EXPECT_TRUE(dialog->busy());
  EXPECT_EQ(dialog->infoLine()->text(), S::oauthWaiting());
  EXPECT_TRUE(lineShown(dialog->infoLine()));
  EXPECT_FALSE(lineShown(dialog->errorLine()));
  // No spinner for the browser sign-in: the line says what it waits for.
  EXPECT_FALSE(dialog->signInSpinner()->isVisibleTo(dialog));
  // The sign-in button keeps its label but is off; Cancel stays on.
  EXPECT_EQ(dialog->signInButton()->text(), S::logIn());
  EXPECT_FALSE(dialog->signInButton()->isEnabled());
  EXPECT_TRUE(dialog->cancelButton()->isEnabled());

  // The limit passes without the browser coming back.
  ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }, 10000));
  // Reaching the limit shows the same line as a browser that failed to open and closes the
  // listener; the limit falls within the 10 s wait above.
  EXPECT_EQ(dialog->errorLine()->text(), S::oauthCanceled());
  EXPECT_FALSE(lineShown(dialog->infoLine()));
  EXPECT_FALSE(DesktopOAuth::listening());
}

TEST_F(LoginDialogTest, CancelDuringABrowserSignInClosesAtOnceAndANewOneBindsRightAway) {
  start();
  browser.setMode(FakeBrowser::Mode::answerTrue);
  LoginDialog* first = openDialog();
  ASSERT_TRUE(first);
  QPointer<LoginDialog> firstGuard(first);
  first->googleButton()->click();
  ASSERT_TRUE(waitUntil([] { return DesktopOAuth::listening(); }, 5000));

  // No events are pumped between the click and the checks, so Cancel must finish the dialog, close
  // the listener and remove the scrim dialog at once.
  first->cancelButton()->click();
  EXPECT_TRUE(!firstGuard || firstGuard->isFinished());
  EXPECT_FALSE(DesktopOAuth::listening());
  EXPECT_EQ(ScrimDialog::topmost(window.get()), nullptr);

  // Opened while the first dialog still awaits its deferred deletion; its listener must open all
  // the same.
  LoginDialog* second = openDialog();
  ASSERT_TRUE(second);
  second->kakaoButton()->click();
  ASSERT_TRUE(waitUntil([] { return DesktopOAuth::listening(); }, 5000));
  EXPECT_EQ(second->infoLine()->text(), S::oauthWaiting());
  // Two addresses, one from each dialog.
  EXPECT_EQ(browser.addresses().size(), 2);
  // The first dialog going away for good leaves the second's listener open.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The deferred delete has run and the first dialog is gone; the next check shows its destruction
  // left the second's listener open.
  EXPECT_FALSE(firstGuard);
  EXPECT_TRUE(DesktopOAuth::listening());

  // The first wait ends at its limit with nobody to tell; the second is
  // left alone by it and ends at its own.
  ASSERT_TRUE(waitUntil([&] { return !second->busy(); }, 10000));
  // The second dialog ends on its own limit, with no session.
  EXPECT_EQ(second->errorLine()->text(), S::oauthCanceled());
  EXPECT_FALSE(auth->signedIn());
}

TEST_F(LoginDialogTest, EveryWayOfClosingEndsTheBrowserWait) {
  // Four ways the dialog can go while its browser wait runs.
  enum class Closer { escape, scrim, windowClosed, windowDeleted };
  for (const Closer closer : {Closer::escape, Closer::scrim, Closer::windowClosed, Closer::windowDeleted}) {
    // An enum class has no stream output, so the trace shows the case's index, 0 to 3 in declared
    // order.
    SCOPED_TRACE(static_cast<int>(closer));
    start();
    browser.setMode(FakeBrowser::Mode::answerTrue);
    LoginDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    QPointer<LoginDialog> guard(dialog);
    dialog->googleButton()->click();
    ASSERT_TRUE(waitUntil([] { return DesktopOAuth::listening(); }, 5000));

    switch (closer) {
      case Closer::escape:
        pressKey(dialog->emailField(), Qt::Key_Escape);
        break;
      case Closer::scrim: {
        // (5, 5) must lie outside the card for the click to land on the scrim; the ASSERT stops
        // the case if the layout puts the card there.
        const QPoint outside(5, 5);
        ASSERT_FALSE(dialog->card()->geometry().contains(outside));
        // Press and release are sent straight to the dialog, so no real pointer is needed.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(outside), QPointF(dialog->mapToGlobal(outside)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(outside), QPointF(dialog->mapToGlobal(outside)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(dialog, &release);
        break;
      }
      case Closer::windowClosed:
        // Closing the window and deleting it must each reach the dialog and end its wait.
        window->close();
        break;
      case Closer::windowDeleted:
        window.reset();
        break;
    }
    // Checked at once, with no events pumped, whichever of the four closed it.
    EXPECT_TRUE(!guard || guard->isFinished());
    EXPECT_FALSE(DesktopOAuth::listening());
    // The wait ends later without a session and without anyone to tell.
    pumpEvents(50);
    // Teardown so the next case's start() builds everything anew.
    window.reset();
    auth.reset();
  }
}

TEST_F(LoginDialogTest, TheBrowserRoundTripSignsInClosesAndIsRestoredLater) {
  // Set before start(), so the fake service completes the browser round trip with this address.
  service.setSocialEmail(QStringLiteral("social@example.com"));
  start();
  // actAsBrowser makes the fake browser follow the address itself and complete the round trip.
  browser.setMode(FakeBrowser::Mode::actAsBrowser);
  LoginDialog* dialog = openDialog();
  ASSERT_TRUE(dialog);
  QPointer<LoginDialog> guard(dialog);
  dialog->kakaoButton()->click();
  // On failure the fake browser's own failure text is printed with the assertion.
  ASSERT_TRUE(waitUntil([&] { return !guard || guard->isFinished(); }, 15000)) << browser.failure().toStdString();
  // The last page the fake browser loaded answered 200.
  EXPECT_EQ(browser.finalStatus(), 200);
  EXPECT_FALSE(DesktopOAuth::listening());
  EXPECT_TRUE(auth->signedIn());
  EXPECT_EQ(card->signInButton()->text(), S::logOut());
  EXPECT_EQ(card->emailLine()->text(), QStringLiteral("social@example.com"));
  EXPECT_TRUE(lineShown(card->emailLine()));

  // A new run over the same folders finds the session.
  window.reset();
  // The session file from the first run stays in place; start() alone does not sign in, and
  // restore() must read it back.
  start();
  EXPECT_FALSE(auth->signedIn());
  ASSERT_TRUE(restore());
  EXPECT_EQ(card->emailLine()->text(), QStringLiteral("social@example.com"));
  EXPECT_EQ(card->signInButton()->text(), S::logOut());
}

TEST_F(LoginDialogTest, TheEyeShowsAndHidesThePassword) {
  start();
  LoginDialog* dialog = openDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->passwordField()->echoMode(), QLineEdit::Password);
  // The icon is rendered at 20 px into an image so the two states can be compared pixel for pixel.
  const QImage hidden = dialog->obscureToggle()->icon().pixmap(20).toImage();
  dialog->obscureToggle()->trigger();
  EXPECT_EQ(dialog->passwordField()->echoMode(), QLineEdit::Normal);
  // The icon changes with the echo mode and returns to the same image after the second toggle.
  EXPECT_NE(dialog->obscureToggle()->icon().pixmap(20).toImage(), hidden);
  dialog->obscureToggle()->trigger();
  EXPECT_EQ(dialog->passwordField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog->obscureToggle()->icon().pixmap(20).toImage(), hidden);
}

// --- the keyboard and assistive technology ---------------------------------

TEST_F(LoginDialogTest, AltF8InThePasswordFieldShowsAndHidesItAndTheEyeSaysWhich) {
  start();
  // The window is made active so that setFocus() actually gives the field the focus.
  QApplication::setActiveWindow(window.get());
  LoginDialog* dialog = openDialog();
  ASSERT_TRUE(dialog);
  dialog->passwordField()->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(dialog->passwordField()->hasFocus());
  // The toggle's text flips with each Alt+F8, in step with the echo mode.
  EXPECT_EQ(dialog->obscureToggle()->text(), S::a11yShowPassword());
  // Sends a press and a release straight to the focused password field, then pumps briefly so the
  // change is applied.
  auto altF8 = [&] {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_F8, Qt::AltModifier);
    QCoreApplication::sendEvent(dialog->passwordField(), &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_F8, Qt::AltModifier);
    QCoreApplication::sendEvent(dialog->passwordField(), &release);
    pumpEvents(5);
  };
  altF8();
  EXPECT_EQ(dialog->passwordField()->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(dialog->obscureToggle()->text(), S::a11yHidePassword());
  altF8();
  EXPECT_EQ(dialog->passwordField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog->obscureToggle()->text(), S::a11yShowPassword());
}

// The field the sign-in was sent from keeps the focus (read-only while the
// request runs): a disabled field handed the focus on, to Cancel, and a
// screen reader read Cancel instead of the failure. The failure line is
// read out once, with the focus where it was.
TEST_F(LoginDialogTest, AFailedSignInIsReadOutAndTheFocusStaysInTheField) {
  // The same failure is checked in both languages.
  for (bool korean : {false, true}) {
    SCOPED_TRACE(korean ? "ko" : "en");
    S::setKo(korean);
    start();
    // An active window, so the field can be given the focus and keep it.
    QApplication::setActiveWindow(window.get());
    LoginDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    dialog->emailField()->setText(QString::fromLatin1(kEmail));
    dialog->passwordField()->setText(QStringLiteral("not it"));
    dialog->passwordField()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return dialog->passwordField()->hasFocus(); }));
    // Created just before the attempt, so spoken() holds only what the attempt produces.
    AnnouncementSpy spy;
    // The service log is not cleared in this loop, so the count from the first case is taken as a
    // baseline.
    const auto sent = passwordRequests().size();
    service.hold();
    pressKey(dialog->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return service.heldNow() == 1; }));
    EXPECT_TRUE(dialog->busy());
    EXPECT_TRUE(dialog->passwordField()->hasFocus());
    EXPECT_TRUE(dialog->passwordField()->isReadOnly());
    EXPECT_FALSE(dialog->emailField()->isEnabled());
    EXPECT_FALSE(dialog->signInButton()->isEnabled());
    // A second Return while busy must not send: the count below rises by one only.
    pressKey(dialog->passwordField(), Qt::Key_Return);
    pumpEvents(50);
    EXPECT_EQ(passwordRequests().size(), sent + 1);

    service.release();
    ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }, 10000));
    // After the failure the field still holds the focus and is editable again.
    EXPECT_TRUE(dialog->passwordField()->hasFocus());
    EXPECT_FALSE(dialog->passwordField()->isReadOnly());
    EXPECT_TRUE(dialog->emailField()->isEnabled());
    // Exactly one announcement, with the failure line's text.
    EXPECT_EQ(spy.spoken(), QStringList{S::loginFailed()});
    window.reset();
    auth.reset();
  }
  // Reset after the loop so later tests do not inherit the last case's setting.
  S::setKo(false);
}

TEST_F(LoginDialogTest, TheDialogPassesTheAuditInBothLanguagesAndAnnouncesItsError) {
  for (bool korean : {false, true}) {
    SCOPED_TRACE(korean ? "ko" : "en");
    S::setKo(korean);
    start();
    LoginDialog* dialog = openDialog();
    ASSERT_TRUE(dialog);
    // No problems reported for the whole window with the dialog open.
    EXPECT_EQ(accessibilityProblems(window.get()), QStringList{});
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog)->text(QAccessible::Name), S::logIn());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog->passwordField())->text(QAccessible::Name),
              S::loginPasswordHint());

    // Collects the object of every Alert event until the previous watcher is put back after the
    // attempt.
    QList<QObject*> alerts;
    const AccessibleEventWatcher previous = setAccessibleEventWatcher([&](QAccessibleEvent& e) {
      if (e.type() == QAccessible::Alert) alerts << e.object();
    });
    dialog->emailField()->setText(QString::fromLatin1(kEmail));
    dialog->passwordField()->setText(QStringLiteral("not it"));
    service.hold();
    // The service is held so the window can be audited while the dialog is busy.
    dialog->signInButton()->click();
    // While the spinner stands in for its text the button keeps its name.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog->signInButton())->text(QAccessible::Name), S::logIn());
    EXPECT_EQ(accessibilityProblems(window.get()), QStringList{});
    service.release();
    ASSERT_TRUE(waitUntil([&] { return !dialog->busy(); }, 10000));
    setAccessibleEventWatcher(previous);
    // Exactly one alert, raised for the error line.
    EXPECT_EQ(alerts, QList<QObject*>{dialog->errorLine()});
    // The error line's accessible name is its failure text.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog->errorLine())->text(QAccessible::Name), S::loginFailed());
    EXPECT_EQ(accessibilityProblems(window.get()), QStringList{});
    window.reset();
    auth.reset();
  }
}

TEST_F(LoginDialogTest, TheAccountCardPassesTheAuditSignedOutAndIn) {
  start();
  // Audited signed out, then again after a sign-in through the dialog.
  EXPECT_EQ(accessibilityProblems(window.get()), QStringList{});
  ASSERT_TRUE(signInThroughDialog());
  // Lets the card take on its signed-in state before the second audit.
  pumpEvents(20);
  EXPECT_EQ(accessibilityProblems(window.get()), QStringList{});
}

}  // namespace
