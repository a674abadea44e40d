// The settings view's Account and About categories: the account card in its
// place, the web site row and the update check with its three answers.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <memory>
#include <stdexcept>

#include "data/auth/auth_controller.h"
#include "data/prefs/service_config.h"
#include "data/update/update_checker.h"
#include "screens/account/account_card.h"
#include "screens/settings/recording_desktop.h"
#include "screens/settings/settings_view.h"
#include "support/event_wait.h"
#include "support/fake_browser.h"
#include "support/fake_web_site.h"
#include "support/shell_fixture.h"
#include "texts/app_strings.h"
#include "widgets/scrim_dialog.h"
#include "widgets/spinner.h"
#include "widgets/themed_label.h"

using namespace talvoren;
using talvoren::test::actionNamed;
using talvoren::test::FakeBrowser;
using talvoren::test::FakeWebSite;
using talvoren::test::pumpEvents;
using talvoren::test::waitUntil;

namespace {

const QString kSite = QStringLiteral("https://talvoren.example");

// An update check that keeps its callbacks until the test answers.
struct HeldCheck {
  int calls = 0;
  // Set by the last check the view started. Calling it stands in for the checker's success reply,
  // and a test may call it after the view is gone.
  std::function<void(UpdateInfo)> done;
  std::function<void(std::exception_ptr)> failed;

  // The returned checker captures this, not a copy. Assigning held = {} resets calls and the
  // callbacks in place, so the pointer the view already holds still reaches the live struct.
  SettingsServices::UpdateCheck function() {
    return [this](QObject*, std::function<void(UpdateInfo)> d, std::function<void(std::exception_ptr)> f) {
      ++calls;
      done = std::move(d);
      failed = std::move(f);
    };
  }
};

UpdateInfo answer(const QString& latest, std::optional<QString> notes = std::nullopt,
                  const QString& url = QStringLiteral("https://talvoren.example/download/pc")) {
  UpdateInfo info;
  info.current = QStringLiteral("1.0.6");
  info.latest = latest;
  info.url = url;
  info.notes = std::move(notes);
  return info;
}

// Every text a dialog shows, its title and buttons included.
QStringList textsOf(ScrimDialog* dialog) {
  // Collects the title, the message, every ThemedLabel and every button text, so a test can scan
  // everything the dialog shows for text that must not appear.
  QStringList texts{dialog->title(), dialog->message()};
  for (ThemedLabel* label : dialog->findChildren<ThemedLabel*>()) texts << label->text();
  for (QPushButton* button : dialog->findChildren<QPushButton*>()) texts << button->text();
  return texts;
}

class SettingsWebAndUpdates : public talvoren::test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    services.desktop = desktop.services();
    services.settings.websiteUrl = kSite;
    // Replaces the real checker with the held one, so no request leaves the process and each test
    // decides when and how the check answers.
    services.settings.checkForUpdate = held.function();
    // No account service configured: the card offers no sign-in.
    account = std::make_unique<AuthController>(AuthController::Options{});
    // The view gets a raw pointer while this fixture owns the controller.
    services.settings.account = account.get();
  }
  // The shell is torn down before the AuthController is reset, so nothing the shell holds still
  // points at the controller when it is destroyed. The configuration and the language then go back
  // to their defaults for the next test.
  void TearDown() override {
    ShellFixture::TearDown();
    account.reset();
    ServiceConfig::setCurrent({});
    S::setKo(false);
  }

  // A view made anew, in the interface language now in force.
  SettingsView* openSettings(int category) {
    // When a view is already shown, moving to the Dashboard first makes selecting Settings build a
    // new view. That new view reads whichever language S::setKo last chose.
    if (view()) shell->selectDestination(DesktopShell::Dashboard);
    shell->selectDestination(DesktopShell::Settings);
    auto* v = qobject_cast<SettingsView*>(shell->contentWidget());
    // v is null when the content is not a SettingsView; the caller then gets null.
    if (v) v->showCategory(category);
    return v;
  }
  SettingsView* view() const { return qobject_cast<SettingsView*>(shell->contentWidget()); }
  QPushButton* checkButton() const { return view()->findChild<QPushButton*>(QStringLiteral("checkUpdates")); }
  Spinner* checkSpinner() const { return view()->findChild<Spinner*>(QStringLiteral("updateSpinner")); }
  // All three must hold: the spinner is shown and turning, and the button it replaces is hidden.
  bool spinnerShown() const {
    return checkSpinner()->isVisible() && checkSpinner()->isAnimating() && !checkButton()->isVisible();
  }
  bool buttonShown() const { return checkButton()->isVisible() && !checkSpinner()->isVisible(); }
  // Presses Check and waits for the held check to start.
  void startCheck() {
    // A fatal assertion here returns only from this helper, not from the test that called it.
    ASSERT_TRUE(checkButton()->isEnabled());
    checkButton()->click();
    ASSERT_EQ(held.calls, 1);
    ASSERT_TRUE(view()->isChecking());
  }

  talvoren::test::RecordingDesktop desktop;
  // Records every address it is asked to open, and in answerTrue mode it reports each opening as
  // done, so tests count browser.addresses().
  FakeBrowser browser{FakeBrowser::Mode::answerTrue};
  HeldCheck held;
  std::unique_ptr<AuthController> account;
};

// --- the account category -----------------------------------------------------

TEST_F(SettingsWebAndUpdates, TheAccountCardStandsInTheAccountCategoryWithoutSignInWhenUnconfigured) {
  ASSERT_TRUE(startWithLocalWorkspace());
  SettingsView* v = openSettings(SettingsView::Account);
  auto* page = v->findChild<QWidget*>(QStringLiteral("settingsPage2"));
  ASSERT_NE(page, nullptr);
  auto* card = page->findChild<AccountCard*>();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->objectName(), QStringLiteral("accountCard"));
  EXPECT_TRUE(card->isVisible());
  QPushButton* logIn = card->signInButton();
  ASSERT_NE(logIn, nullptr);
  EXPECT_EQ(logIn->text(), S::logIn());
  // The controller was built with empty options, so the card shows the log-in button but keeps it
  // disabled.
  EXPECT_FALSE(logIn->isEnabled());
  // The card comes before the web site row.
  EXPECT_LT(card->mapTo(page, QPoint()).y(),
            page->findChild<QWidget*>(QStringLiteral("websiteRow"))->mapTo(page, QPoint()).y());
}

TEST_F(SettingsWebAndUpdates, TheWebSiteRowOpensTheHomePageInTheInterfaceLanguage) {
  struct Case {
    bool ko;
    QString opened;
  };
  // Two passes with the same shell: English expects kSite + "/en", Korean expects kSite as it
  // stands.
  for (const Case& c : {Case{false, kSite + QStringLiteral("/en")}, Case{true, kSite}}) {
    SCOPED_TRACE(c.ko ? "Korean" : "English");
    S::setKo(c.ko);
    // The shell starts only on the first pass. On the second pass openSettings rebuilds the view,
    // which then reads the Korean setting.
    if (!shell) ASSERT_TRUE(startWithLocalWorkspace());
    SettingsView* v = openSettings(SettingsView::Account);
    auto* row = v->findChild<QWidget*>(QStringLiteral("websiteRow"));
    EXPECT_EQ(row->findChild<ThemedLabel*>(QStringLiteral("rowTitle"))->text(), S::settingsWebsite());
    // With a site configured, the row has a title and no description.
    EXPECT_EQ(row->findChild<ThemedLabel*>(QStringLiteral("rowDescription")), nullptr);
    auto* open = v->findChild<QPushButton*>(QStringLiteral("openWebsite"));
    EXPECT_EQ(open->text(), S::openAction());
    EXPECT_FALSE(open->icon().isNull());
    // The count is taken before the click, so each pass checks exactly one new address, whatever
    // earlier passes opened.
    const int before = static_cast<int>(browser.addresses().size());
    open->click();
    ASSERT_EQ(browser.addresses().size(), before + 1);
    EXPECT_EQ(browser.addresses().last(), QUrl(c.opened));
  }
}

TEST_F(SettingsWebAndUpdates, WithoutAWebSiteTheRowSaysSoAndOpensNothing) {
  // Cleared before the shell starts, so the view is built with no site at all.
  services.settings.websiteUrl.clear();
  ASSERT_TRUE(startWithLocalWorkspace());
  SettingsView* v = openSettings(SettingsView::Account);
  auto* row = v->findChild<QWidget*>(QStringLiteral("websiteRow"));
  auto* description = row->findChild<ThemedLabel*>(QStringLiteral("rowDescription"));
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(description->text(), S::websiteNotConfigured());
  auto* open = v->findChild<QPushButton*>(QStringLiteral("openWebsite"));
  EXPECT_FALSE(open->isEnabled());
  // Both the disabled button and a direct call to openWebsite are tried. The direct call shows
  // that the view itself refuses, not only the button's disabled state.
  open->click();
  v->openWebsite();
  EXPECT_TRUE(browser.addresses().isEmpty());
}

// --- the update check ---------------------------------------------------------

TEST_F(SettingsWebAndUpdates, WhileACheckRunsTheSpinnerStandsInForTheButtonAndASecondPressDoesNothing) {
  ASSERT_TRUE(startWithLocalWorkspace());
  SettingsView* v = openSettings(SettingsView::About);
  EXPECT_TRUE(buttonShown());
  // Measured before the check, to show that swapping the button for the spinner leaves the row's
  // height unchanged.
  const int rowHeight = v->findChild<QWidget*>(QStringLiteral("updateRow"))->height();
  startCheck();
  // Lets the layout and the spinner's animation take effect before the checks below.
  pumpEvents(30);
  EXPECT_TRUE(spinnerShown());
  EXPECT_EQ(checkSpinner()->size(), QSize(18, 18));
  EXPECT_EQ(v->findChild<QWidget*>(QStringLiteral("updateRow"))->height(), rowHeight);
  // A direct call and a click while the check runs: calls stays at 1 and no dialog opens, so the
  // second request is dropped, not queued.
  v->checkForUpdates();
  checkButton()->click();
  EXPECT_EQ(held.calls, 1);
  EXPECT_TRUE(dialogNames().isEmpty());

  // "1.0.6" equals the current version, so the check ends and the up-to-date dialog opens.
  held.done(answer(QStringLiteral("1.0.6")));
  EXPECT_FALSE(v->isChecking());
  EXPECT_TRUE(buttonShown());
  ASSERT_NE(dialogNamed(QStringLiteral("updateUpToDateDialog")), nullptr);
  // Once answered, a new check can start.
  actionNamed(dialogNamed(QStringLiteral("updateUpToDateDialog")), S::close())->click();
  // Lets the closed dialog go away before the button is pressed again.
  pumpEvents(20);
  checkButton()->click();
  EXPECT_EQ(held.calls, 2);
}

TEST_F(SettingsWebAndUpdates, ANewerVersionOffersItsPageWithTheNotesAsPlainText) {
  struct Case {
    const char* name;
    std::optional<QString> notes;
    bool download;
  };
  // Notes containing tags and Korean text answered with Download, notes answered with Later, and
  // no notes answered with Download.
  const Case cases[] = {
      {"notes, Download", QStringLiteral("<b>x</b>\n고침: 녹음 재생"), true},
      {"notes, Later", QStringLiteral("<b>x</b>"), false},
      {"no notes, Download", std::nullopt, true},
  };
  ASSERT_TRUE(startWithLocalWorkspace());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openSettings(SettingsView::About);
    held = {};
    // Counted before the check, because the browser's list grows across passes.
    const int opened = static_cast<int>(browser.addresses().size());
    startCheck();
    // Differs from the site's address, so the test shows that Download opens the address the reply
    // carried.
    const QString url = QStringLiteral("https://talvoren.example/download/pc?v=1.0.7");
    held.done(answer(QStringLiteral("1.0.7"), c.notes, url));

    ScrimDialog* dialog = dialogNamed(QStringLiteral("updateAvailableDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->title(), S::updateAvailableTitle());
    auto* message = dialog->findChild<ThemedLabel*>(QStringLiteral("updateMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), S::updateAvailableBody(QStringLiteral("1.0.7")));
    auto* notes = dialog->findChild<ThemedLabel*>(QStringLiteral("updateNotes"));
    if (c.notes) {
      ASSERT_NE(notes, nullptr);
      // The tags stand as typed: nothing from the web is read as markup.
      EXPECT_EQ(notes->text(), *c.notes);
      EXPECT_EQ(notes->role(), TextRole::bodySmall);
      EXPECT_EQ(notes->effectiveColor(), AppTheme::instance().theme().colors.secondaryInk);
      // The notes start 12 pixels below the bottom edge of the message.
      EXPECT_EQ(notes->mapTo(dialog, QPoint()).y() - (message->mapTo(dialog, QPoint()).y() + message->height()), 12);
    } else {
      EXPECT_EQ(notes, nullptr);
    }
    // Download and Later, whether or not notes are present.
    EXPECT_EQ(dialog->actions().size(), 2);
    actionNamed(dialog, c.download ? S::updateDownload() : S::updateLater())->click();
    EXPECT_TRUE(dialog->isFinished());
    // Lets the finished dialog go away, so dialogNamed no longer finds it.
    pumpEvents(20);
    EXPECT_EQ(dialogNamed(QStringLiteral("updateAvailableDialog")), nullptr);
    if (c.download) {
      ASSERT_EQ(browser.addresses().size(), opened + 1);
      EXPECT_EQ(browser.addresses().last(), QUrl(url));
    } else {
      EXPECT_EQ(browser.addresses().size(), opened);
    }
  }
}

TEST_F(SettingsWebAndUpdates, LongNotesScrollInsideTheDialogAndLeaveItsButtonsOnScreen) {
  QString notes;
  // Three hundred lines, far taller than the dialog can be, to make the notes scroll.
  for (int i = 0; i < 300; ++i) notes += QStringLiteral("- fixed item %1 of a very long list of changes\n").arg(i);
  ASSERT_TRUE(startWithLocalWorkspace());
  openSettings(SettingsView::About);
  startCheck();
  // trimmed drops the final newline the loop leaves.
  held.done(answer(QStringLiteral("1.0.7"), notes.trimmed()));
  ScrimDialog* dialog = dialogNamed(QStringLiteral("updateAvailableDialog"));
  ASSERT_NE(dialog, nullptr);
  pumpEvents(20);
  auto* box = dialog->findChild<QWidget*>(QStringLiteral("updateNotesBox"));
  ASSERT_NE(box, nullptr);
  // The notes box is kept between 100 and 240 pixels, so the notes scroll inside it and the dialog
  // does not grow with them.
  EXPECT_LE(box->height(), 240);
  EXPECT_GT(box->height(), 100);
  QPushButton* download = actionNamed(dialog, S::updateDownload());
  // The button's rectangle in window coordinates must lie wholly inside the shell, so Download is
  // still reachable on screen.
  const QRect onWindow(download->mapTo(shell.get(), QPoint()), download->size());
  EXPECT_TRUE(shell->rect().contains(onWindow));
}

TEST_F(SettingsWebAndUpdates, ADownloadPageThatIsNotOnTheWebIsNeverOpened) {
  ASSERT_TRUE(startWithLocalWorkspace());
  openSettings(SettingsView::About);
  startCheck();
  // A file address in place of a web one: Download is offered, but clicking it opens nothing.
  held.done(answer(QStringLiteral("2.0"), std::nullopt, QStringLiteral("file:///C:/Windows/System32/calc.exe")));
  ScrimDialog* dialog = dialogNamed(QStringLiteral("updateAvailableDialog"));
  ASSERT_NE(dialog, nullptr);
  actionNamed(dialog, S::updateDownload())->click();
  pumpEvents(20);
  EXPECT_TRUE(browser.addresses().isEmpty());
}

TEST_F(SettingsWebAndUpdates, UpToDateAndFailedChecksShowTheirFixedDialogs) {
  struct Case {
    const char* name;
    std::function<void(HeldCheck&)> answerIt;
    QString dialog, title, body;
  };
  const QString secret = QStringLiteral("서버 응답 오류(500) at 127.0.0.1 body=<html>");
  // Equal version, an older four-part version, a thrown UpdateError, and an exception of type int.
  // The first two give the up-to-date dialog and the last two the failure dialog.
  const Case cases[] = {
      {"same version", [](HeldCheck& h) { h.done(answer(QStringLiteral("1.0.6"))); },
       QStringLiteral("updateUpToDateDialog"), S::updateUpToDateTitle(), S::updateUpToDate()},
      {"older version", [](HeldCheck& h) { h.done(answer(QStringLiteral("1.0.5.9"))); },
       QStringLiteral("updateUpToDateDialog"), S::updateUpToDateTitle(), S::updateUpToDate()},
      {"failure", [secret](HeldCheck& h) { h.failed(std::make_exception_ptr(UpdateError(secret.toStdString()))); },
       QStringLiteral("updateFailedDialog"), S::updateFailedTitle(), S::updateFailedBody()},
      {"odd failure", [](HeldCheck& h) { h.failed(std::make_exception_ptr(42)); }, QStringLiteral("updateFailedDialog"),
       S::updateFailedTitle(), S::updateFailedBody()},
  };
  ASSERT_TRUE(startWithLocalWorkspace());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openSettings(SettingsView::About);
    held = {};
    startCheck();
    c.answerIt(held);
    EXPECT_FALSE(view()->isChecking());
    EXPECT_TRUE(buttonShown());
    ScrimDialog* dialog = dialogNamed(c.dialog);
    ASSERT_NE(dialog, nullptr);
    // Exactly one dialog is open: the one this case expects.
    EXPECT_EQ(dialogNames(), QStringList{c.dialog});
    EXPECT_EQ(dialog->title(), c.title);
    EXPECT_EQ(dialog->message(), c.body);
    ASSERT_EQ(dialog->actions().size(), 1);
    EXPECT_EQ(dialog->actions()[0]->text(), S::close());
    for (const QString& text : textsOf(dialog)) EXPECT_FALSE(text.contains(QStringLiteral("500"))) << text.toStdString();
    dialog->actions()[0]->click();
    pumpEvents(20);
    EXPECT_TRUE(dialogNames().isEmpty());
    // No answer in this table opens the browser.
    EXPECT_TRUE(browser.addresses().isEmpty());
  }
}

TEST_F(SettingsWebAndUpdates, ACheckThatCannotStartEndsAsAFailure) {
  // This checker throws while being started, before it can call either callback. The view must
  // catch this, end the check and show the failure dialog.
  services.settings.checkForUpdate = [](QObject*, std::function<void(UpdateInfo)>,
                                        std::function<void(std::exception_ptr)>) {
    throw std::runtime_error("no network stack");
  };
  ASSERT_TRUE(startWithLocalWorkspace());
  openSettings(SettingsView::About);
  checkButton()->click();
  EXPECT_FALSE(view()->isChecking());
  ASSERT_NE(dialogNamed(QStringLiteral("updateFailedDialog")), nullptr);
}

TEST_F(SettingsWebAndUpdates, AViewGoneWhileItsCheckRunsShowsNothingWhenTheAnswerComes) {
  ASSERT_TRUE(startWithLocalWorkspace());
  // The QPointer becomes null once the view is deleted, which lets the test confirm that it is
  // gone.
  QPointer<SettingsView> v = openSettings(SettingsView::About);
  startCheck();
  shell->selectDestination(DesktopShell::Dashboard);
  // Runs pending deferred deletions now, so the view is deleted before the answer arrives.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(v.isNull());
  // Even a checker that answers a context gone does no harm.
  held.done(answer(QStringLiteral("9.9")));
  // Success and failure both arrive after the view is gone, one after the other; neither may open
  // a dialog.
  held.failed(std::make_exception_ptr(UpdateError("late")));
  pumpEvents(50);
  EXPECT_TRUE(dialogNames().isEmpty());
}

// --- against the real checker and a web site on 127.0.0.1 -----------------------

class SettingsRealUpdateCheck : public SettingsWebAndUpdates {
 protected:
  // Points the website at the local FakeWebSite before SettingsServices::standard() is built, so
  // the standard address, checker and opener all lead to that site.
  void SetUp() override {
    SettingsWebAndUpdates::SetUp();
    ServiceConfig config;
    config.websiteUrl = site.address();
    ServiceConfig::setCurrent(config);
    // The program's own wiring: the address and the check come from the
    // configuration.
    const SettingsServices standard = SettingsServices::standard();
    services.settings.websiteUrl = standard.websiteUrl;
    services.settings.checkForUpdate = standard.checkForUpdate;
    services.settings.openWeb = standard.openWeb;
  }
  void TearDown() override {
    // Lets any held request go before the shell is torn down.
    site.release();
    SettingsWebAndUpdates::TearDown();
  }

  FakeWebSite site;
};

TEST_F(SettingsRealUpdateCheck, TheCheckNeverBlocksAndItsAnswerComesInADialog) {
  const QString download = site.address() + QStringLiteral("/download");
  // A JSON reply naming 1.0.7, a download address on the same site, and notes containing a tag.
  site.setAnswer({.body = QStringLiteral(R"({"version":"1.0.7","url":"%1","notes":"<i>빠른 저장</i>"})")
                              .arg(download)
                              .toUtf8()});
  // The site keeps the request without replying until release() is called.
  site.setHold(true);
  ASSERT_TRUE(startWithLocalWorkspace());
  openSettings(SettingsView::About);
  // The standard wiring adds "/en" to the configured address in English.
  ASSERT_EQ(view()->websiteHomeAddress(), site.address() + QStringLiteral("/en"));
  checkButton()->click();
  // Waits until the site holds exactly one request, so the check is known to be in flight.
  ASSERT_TRUE(waitUntil([&] { return site.heldNow() == 1; }));

  // The answer is held: the event loop runs on, the spinner turns.
  bool ranQueued = false;
  // A zero-delay timer can fire only if the event loop keeps running while the request is held, so
  // this shows the check does not block.
  QTimer::singleShot(0, [&ranQueued] { ranQueued = true; });
  ASSERT_TRUE(waitUntil([&] { return ranQueued; }, 2000));
  EXPECT_TRUE(view()->isChecking());
  EXPECT_TRUE(spinnerShown());
  pumpEvents(100);
  EXPECT_TRUE(dialogNames().isEmpty());
  ASSERT_EQ(site.requests().size(), 1);
  // The one request went to the checker's version path.
  EXPECT_EQ(site.requests()[0].path, QString::fromLatin1(UpdateChecker::kVersionPath));

  site.release();
  ASSERT_TRUE(waitForDialog(QStringLiteral("updateAvailableDialog")));
  EXPECT_FALSE(view()->isChecking());
  EXPECT_TRUE(buttonShown());
  ScrimDialog* dialog = dialogNamed(QStringLiteral("updateAvailableDialog"));
  // The notes from the JSON reply are shown as typed, with the tag kept as text.
  EXPECT_EQ(dialog->findChild<ThemedLabel*>(QStringLiteral("updateNotes"))->text(), QStringLiteral("<i>빠른 저장</i>"));
  actionNamed(dialog, S::updateDownload())->click();
  ASSERT_EQ(browser.addresses().size(), 1);
  // Download opens the address from the JSON reply.
  EXPECT_EQ(browser.addresses()[0], QUrl(download));
}

TEST_F(SettingsRealUpdateCheck, AViewGoneWhileTheSiteHoldsItsAnswerShowsNothing) {
  site.setHold(true);
  ASSERT_TRUE(startWithLocalWorkspace());
  QPointer<SettingsView> v = openSettings(SettingsView::About);
  checkButton()->click();
  // The view is deleted only after the site holds its request, so the reply comes back to a view
  // that is gone.
  ASSERT_TRUE(waitUntil([&] { return site.heldNow() == 1; }));
  shell->selectDestination(DesktopShell::Dashboard);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_TRUE(v.isNull());
  site.release();
  // Waits until the held reply has been sent, then gives it time to arrive before checking that no
  // dialog appeared.
  ASSERT_TRUE(waitUntil([&] { return site.heldNow() == 0; }));
  pumpEvents(300);
  EXPECT_TRUE(dialogNames().isEmpty());
}

}  // namespace
