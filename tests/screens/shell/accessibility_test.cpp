// The window as a screen reader gets it, in both languages: the Dashboard
// and Settings destinations, the top bar and rail, and the shell's own
// dialogs walked with the accessibility audit; the rail from the keyboard.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>

#include "data/update/update_checker.h"
#include "data/workspace/library_dao.h"
#include "data/workspace/workspace_archive.h"
#include "screens/link/receive_dialogs.h"
#include "screens/settings/settings_view.h"
#include "screens/shell/workspace_controller.h"
#include "support/accessibility_audit.h"
#include "support/event_wait.h"
#include "support/key_press.h"
#include "support/shell_fixture.h"
#include "texts/app_strings.h"
#include "widgets/choice_dialog.h"
#include "widgets/confirm_delete.h"
#include "widgets/navigation_rail.h"
#include "widgets/scrim_dialog.h"

using namespace talvoren;
using talvoren::test::accessibilityProblems;
using talvoren::test::actionNamed;
using talvoren::test::pressOnFocus;
using talvoren::test::pumpEvents;
using talvoren::test::waitUntil;

namespace {

// Puts one problem per line in the failure message.
QString joined(const QStringList& problems) { return problems.join(QLatin1Char('\n')); }

// The bool parameter chooses the interface language: true runs each test in Korean.
class ShellAccessibility : public talvoren::test::ShellFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    S::setKo(GetParam());
    // A no-op, so starting the workspace writes no automatic backup during the audits.
    services.workspace.autoBackup = [](std::shared_ptr<AppDatabase>, QString) {};
    services.settings.listSnapshots = [](const QString&) {
      return std::vector<SnapshotInfo>{{QStringLiteral("start_x"), QStringLiteral("start"),
                                        QDateTime(QDate(2026, 4, 3), QTime(9, 5))}};
    };
    // Replies during the call itself, with failure or with update depending on updateFails, so the
    // answering dialog opens without waiting for the network.
    services.settings.checkForUpdate = [this](QObject*, std::function<void(UpdateInfo)> done,
                                              std::function<void(std::exception_ptr)> failed) {
      if (updateFails)
        failed(std::make_exception_ptr(std::runtime_error("offline")));
      else
        done(update);
    };
  }
  void TearDown() override {
    ShellFixture::TearDown();
    S::setKo(false);
  }

  // The window's problems, with the window's current page named.
  void expectNoProblems(const char* where) {
    // Lets layout and pending updates finish before the window is audited.
    pumpEvents(20);
    const QStringList problems = accessibilityProblems(shell.get());
    EXPECT_TRUE(problems.isEmpty()) << where << ":\n" << joined(problems).toStdString();
  }
  SettingsView* settings() const { return qobject_cast<SettingsView*>(shell->contentWidget()); }

  UpdateInfo update{QString::fromLatin1(kAppVersion), QStringLiteral("1.0.7"), QStringLiteral("https://example.invalid/d"),
                    QStringLiteral("Fixes.")};
  bool updateFails = false;
};

TEST_P(ShellAccessibility, TheDashboardWithoutAndWithAWorkspacePassesTheAudit) {
  start();
  expectNoProblems("dashboard, no workspace");
  ASSERT_TRUE(waitForLocalWorkspace());
  // A client with an appointment tomorrow, so the Dashboard shows both a client tile and an
  // appointment tile.
  const QString kim = workspace().dao()->createClient(std::nullopt, QStringLiteral("Kim Minji"));
  ClientFieldUpdate appointment;
  appointment.nextAppointmentAt = QDateTime::currentDateTime().addDays(1);
  workspace().dao()->updateClientFields(kim, appointment);
  addCompletedSession(QStringLiteral("s1"), kim, QStringLiteral("First"));
  // Leaving and coming back makes the Dashboard show the new client and appointment; the waits
  // below check for their tiles.
  shell->selectDestination(DesktopShell::Settings);
  shell->selectDestination(DesktopShell::Dashboard);
  ASSERT_TRUE(waitUntil([&] { return shell->contentWidget()->findChild<QWidget*>(QStringLiteral("clientTile")); }));
  ASSERT_TRUE(waitUntil([&] { return shell->contentWidget()->findChild<QWidget*>(QStringLiteral("appointmentTile")); }));
  expectNoProblems("dashboard with a client");
  // A tile reads as the row it is, with its status or its day.
  auto* tile = shell->contentWidget()->findChild<QWidget*>(QStringLiteral("clientTile"));
  // A tile's accessible name is the display name, a comma, and the status label.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(tile)->text(QAccessible::Name),
            displayName(QStringLiteral("Kim Minji"), false) + QStringLiteral(", ") + clientStatusLabel(QString()));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(tile)->role(), QAccessible::Button);
}

TEST_P(ShellAccessibility, EverySettingsCategoryPassesTheAudit) {
  ASSERT_TRUE(startWithLocalWorkspace());
  shell->selectDestination(DesktopShell::Settings);
  ASSERT_NE(settings(), nullptr);
  // Walks every integer from Data to About, so the categories are expected to be consecutive enum
  // values.
  for (int category = SettingsView::Data; category <= SettingsView::About; ++category) {
    settings()->showCategory(category);
    expectNoProblems(qPrintable(QStringLiteral("settings category %1").arg(category)));
  }
  // The switch and the segments are named by their rows.
  settings()->showCategory(SettingsView::Display);
  auto* dark = settings()->findChild<QWidget*>(QStringLiteral("darkSwitch"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(dark)->text(QAccessible::Name), S::darkMode());
  EXPECT_EQ(QAccessible::queryAccessibleInterface(dark)->role(), QAccessible::CheckBox);
  auto* scale = settings()->findChild<QWidget*>(QStringLiteral("textScale"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(scale)->text(QAccessible::Name), S::textScale());
  // A button's word stays its name; the row says what it acts on.
  settings()->showCategory(SettingsView::Data);
  auto* save = settings()->findChild<QPushButton*>(QStringLiteral("backupNow"));
  // The button's name stays the short action word, and its description carries the row's text.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(save)->text(QAccessible::Name), S::saveAction());
  EXPECT_EQ(QAccessible::queryAccessibleInterface(save)->text(QAccessible::Description), S::backupNow());
}

TEST_P(ShellAccessibility, TheSettingsDialogsAreDialogsNamedByTheirTitles) {
  ASSERT_TRUE(startWithLocalWorkspace());
  shell->selectDestination(DesktopShell::Settings);
  // Opens the snapshot picker.
  settings()->rollBack();
  ASSERT_TRUE(waitForDialog(QStringLiteral("snapshotPicker")));
  expectNoProblems("snapshot picker");
  // Choosing the first snapshot leads to the restore confirmation.
  qobject_cast<ChoiceDialog*>(dialogNamed(QStringLiteral("snapshotPicker")))->entryButtons().at(0)->click();
  ASSERT_TRUE(waitForDialog(QStringLiteral("restoreConfirmDialog")));
  expectNoProblems("restore confirmation");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(dialogNamed(QStringLiteral("restoreConfirmDialog")))
                ->text(QAccessible::Name),
            S::restoreConfirmTitle());
  // kNoAnswer closes the confirmation without restoring.
  dialogNamed(QStringLiteral("restoreConfirmDialog"))->done(ScrimDialog::kNoAnswer);
  pumpEvents(10);

  // Two passes: the checker's update reply, then its failure.
  for (bool fails : {false, true}) {
    updateFails = fails;
    settings()->showCategory(SettingsView::About);
    settings()->checkForUpdates();
    ASSERT_TRUE(waitUntil([&] { return !openDialogs().isEmpty(); }));
    // The answer's dialog is the last one opened.
    ScrimDialog* answer = openDialogs().last();
    EXPECT_EQ(answer->title(), fails ? S::updateFailedTitle() : S::updateAvailableTitle());
    expectNoProblems(fails ? "update failed" : "update available");
    answer->done(ScrimDialog::kNoAnswer);
    pumpEvents(10);
  }
}

TEST_P(ShellAccessibility, TheShellsDialogsAreDialogsNamedByTheirTitles) {
  ASSERT_TRUE(startWithLocalWorkspace());
  // Each entry opens one of the shell's dialogs and returns it, together with the title expected
  // as its accessible name.
  const struct {
    const char* name;
    std::function<ScrimDialog*()> open;
    QString title;
  } dialogs[] = {
      {"receive choice", [&] { return openReceiveChoice(shell.get()); }, S::chooseReceiveTitle()},
      {"tether help", [&] { return openTetherHelp(shell.get()); }, S::tetherHelpTitle()},
      {"switch question", [&] { return openSwitchQuestion(shell.get()); }, S::mergeNeedsWorkspaceTitle()},
      {"pairing",
       [&] {
         auto* pairing = new PairingDialog(shell.get(), {QStringLiteral("talvoren://pair?h=127.0.0.1&k=abc")});
         pairing->open();
         return pairing;
       },
       S::wifiReceiveTitle()},
      {"progress",
       [&] {
         auto* progress = new ProgressDialog(shell.get(), S::phoneFinding());
         progress->open();
         return progress;
       },
       S::phoneFinding()},
      {"error",
       [&] {
         // showError opens a dialog titled with the import failure text; it is taken as the last
         // one open.
         shell->showError(QStringLiteral("boom"));
         return openDialogs().last();
       },
       S::importFailed()},
  };
  for (const auto& d : dialogs) {
    SCOPED_TRACE(d.name);
    ScrimDialog* dialog = d.open();
    ASSERT_NE(dialog, nullptr);
    pumpEvents(10);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog)->role(), QAccessible::Dialog);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog)->text(QAccessible::Name), d.title);
    expectNoProblems(d.name);
    // Each dialog is closed before the next opens, so the audit sees one at a time.
    dialog->done(ScrimDialog::kNoAnswer);
    pumpEvents(10);
  }

  // Both steps of a deletion.
  bool answered = false;
  // The first of two confirmations. Continue leads to the final one, and the callback runs once
  // the final one is closed.
  confirmDeleteTwice(shell->contentWidget(), S::deleteRecordMessage(), S::deleteFirstTitle(),
                     [&](bool) { answered = true; });
  ASSERT_FALSE(openDialogs().isEmpty());
  EXPECT_EQ(QAccessible::queryAccessibleInterface(openDialogs().last())->text(QAccessible::Name), S::deleteFirstTitle());
  expectNoProblems("first delete confirmation");
  actionNamed(openDialogs().last(), S::deleteContinue())->click();
  // The final dialog opens after Continue, so the test waits for its title.
  ASSERT_TRUE(waitUntil([&] { return !openDialogs().isEmpty() && openDialogs().last()->title() == S::deleteFinalTitle(); }));
  expectNoProblems("final delete confirmation");
  openDialogs().last()->done(ScrimDialog::kNoAnswer);
  // Closing the final dialog with no answer still calls the callback.
  ASSERT_TRUE(waitUntil([&] { return answered; }));
}

TEST_P(ShellAccessibility, TheTopBarNamesItsIconsAndTheRailItsDestinations) {
  ASSERT_TRUE(startWithLocalWorkspace());
  auto* dark = shell->findChild<QWidget*>(QStringLiteral("darkToggle"));
  // In light mode the toggle is named by the dark-mode-off text.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(dark)->text(QAccessible::Name), S::darkModeOff());
  QAccessibleInterface* rail = QAccessible::queryAccessibleInterface(shell->rail());
  QStringList tabs;
  // Only the page tabs are kept, in order, so other children of the rail do not count.
  for (int i = 0; i < rail->childCount(); ++i)
    if (rail->child(i)->role() == QAccessible::PageTab) tabs << rail->child(i)->text(QAccessible::Name);
  EXPECT_EQ(tabs, (QStringList{S::navDashboard(), S::navClients(), S::navSessions(), S::navSettings()}));
  expectNoProblems("top bar and rail");
}

// Names the two instances "en" and "ko".
INSTANTIATE_TEST_SUITE_P(BothLanguages, ShellAccessibility, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "ko" : "en"; });

// ---- The rail from the keyboard, in the real window ----

class RailKeyboard : public talvoren::test::ShellFixture {};

TEST_F(RailKeyboard, TabReachesTheRailArrowsMoveAndEnterOpensTheDestination) {
  services.workspace.autoBackup = [](std::shared_ptr<AppDatabase>, QString) {};
  ASSERT_TRUE(startWithLocalWorkspace());
  // Makes the window active, so key presses reach the focused widget.
  QApplication::setActiveWindow(shell.get());
  shell->findChild<QWidget*>(QStringLiteral("receive"))->setFocus(Qt::OtherFocusReason);
  // Tabs from the receive button until the rail takes focus; the limit of 40 stops the loop if it
  // never does.
  for (int i = 0; i < 40 && QApplication::focusWidget() != shell->rail(); ++i) pressOnFocus(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), shell->rail());
  EXPECT_EQ(shell->rail()->focusedIndex(), DesktopShell::Dashboard);
  pressOnFocus(Qt::Key_Down);
  pressOnFocus(Qt::Key_Down);
  pressOnFocus(Qt::Key_Down);
  EXPECT_EQ(shell->index(), DesktopShell::Dashboard);  // moving opens nothing
  pressOnFocus(Qt::Key_Return);
  EXPECT_EQ(shell->index(), DesktopShell::Settings);
  EXPECT_TRUE(qobject_cast<SettingsView*>(shell->contentWidget()));
  QAccessibleInterface* rail = QAccessible::queryAccessibleInterface(shell->rail());
  QAccessibleInterface* settingsTab = nullptr;
  for (int i = 0; i < rail->childCount(); ++i)
    if (rail->child(i)->text(QAccessible::Name) == S::navSettings()) settingsTab = rail->child(i);
  ASSERT_NE(settingsTab, nullptr);
  EXPECT_TRUE(settingsTab->state().selected);
  // One step up from Settings, then Space, opens Records.
  pressOnFocus(Qt::Key_Up);
  pressOnFocus(Qt::Key_Space);
  EXPECT_EQ(shell->index(), DesktopShell::Records);
}

}  // namespace
