// The keyboard through the window's flows as a screen-reader user meets
// it: after each flow the focus ring is drawn on the control that has the
// keyboard; a dialog gives the keyboard back to the control that opened it;
// the dark-mode button keeps its ring; the rail and the chart's session rows
// say which page is shown and which session a button opens.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFocusFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "texts/app_strings.h"
#include "screens/clients/client_chart.h"
#include "screens/clients/clients_view.h"
#include "screens/shell/workspace_controller.h"
#include "support/event_wait.h"
#include "support/key_press.h"
#include "support/shell_fixture.h"
#include "theme/focus_ring.h"
#include "widgets/navigation_rail.h"
#include "widgets/scrim_dialog.h"

using namespace talvoren;
using talvoren::test::pressOnFocus;
using talvoren::test::pumpEvents;
using talvoren::test::waitUntil;

namespace {

class FocusFlows : public talvoren::test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    services.workspace.autoBackup = [](std::shared_ptr<AppDatabase>, QString) {};
    services.genogramSaveDelayMs = 20;
    services.desktop.pickOpenFile = [this](QWidget*, const QString&, const QString&) -> std::optional<QString> {
      return picked;
    };
  }

  bool startActive() {
    if (!startWithLocalWorkspace()) return false;
    QApplication::setActiveWindow(shell.get());
    pumpEvents(20);
    return true;
  }
  ClientsView* clients() const { return qobject_cast<ClientsView*>(shell->contentWidget()); }
  // Case notes with Kim's chart (two sessions) shown.
  void openChart() {
    ASSERT_TRUE(startActive());
    kim = workspace().dao()->createClient(std::nullopt, QStringLiteral("Kim"));
    addCompletedSession(QStringLiteral("s-1"), kim, QStringLiteral("First session"));
    shell->selectDestination(DesktopShell::CaseNotes);
    ASSERT_TRUE(waitUntil([&] { return clients() && clients()->listLoaded() && !clients()->clients().empty(); }));
    clients()->select(kim);
    ASSERT_TRUE(clients()->chart());
    pumpEvents(20);
  }
  // Presses `key` on `widget` as a keyboard user who tabbed there would.
  static void pressOn(QWidget* widget, int key) {
    widget->setFocus(Qt::TabFocusReason);
    pressOnFocus(key);
  }

  // The control drawn with the ring, when one is.
  QWidget* ringed() const {
    for (auto* frame : shell->findChildren<QFocusFrame*>(QStringLiteral("focusRing")))
      if (frame->isVisible() && frame->widget()) return frame->widget();
    return nullptr;
  }
  // The keyboard is on a shown control, and where the toolkit's controls
  // are concerned, the ring is drawn on that one and on no other.
  void expectRingOnFocus(const char* after) {
    SCOPED_TRACE(after);
    pumpEvents(30);
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    EXPECT_TRUE(focus->isVisible()) << focus->metaObject()->className();
    if (FocusRing::wantsRing(focus))
      EXPECT_EQ(ringed(), focus) << focus->objectName().toStdString();
    else
      EXPECT_EQ(ringed(), nullptr);
  }
  QString focusName() const { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }

  std::optional<QString> picked;
  QString kim;
};

TEST_F(FocusFlows, TheRingFollowsTheKeyboardThroughAddClientSaveTheGenogramAndOpenSession) {
  ASSERT_NO_FATAL_FAILURE(openChart());

  pressOn(clients()->addButton(), Qt::Key_Space);
  ASSERT_TRUE(waitForDialog(QStringLiteral("addClientDialog")));
  dialogNamed(QStringLiteral("addClientDialog"))
      ->findChild<QLineEdit*>(QStringLiteral("clientNameField"))
      ->setText(QStringLiteral("Park"));
  pressOnFocus(Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return clients()->clients().size() == 2 && clients()->chart(); }));
  expectRingOnFocus("Add client");
  EXPECT_EQ(QApplication::focusWidget(), clients()->addButton());

  clients()->select(kim);
  ClientChart* chart = clients()->chart();
  ASSERT_TRUE(chart);
  chart->findChild<QLineEdit*>(QStringLiteral("chiefField"))->setText(QStringLiteral("Sleep"));
  ASSERT_TRUE(chart->saveButton()->isEnabled());
  pressOn(chart->saveButton(), Qt::Key_Space);
  ASSERT_TRUE(waitForSnack(S::saved()));
  expectRingOnFocus("the chart's Save");

  chart->showSection(8);
  auto* male = chart->findChild<QPushButton*>(QStringLiteral("addMaleButton"));
  ASSERT_TRUE(male);
  pressOn(male, Qt::Key_Space);
  pumpEvents(300);  // the autosave and the list read after it
  expectRingOnFocus("adding a person");
  EXPECT_EQ(QApplication::focusWidget(), male);

  chart->showSection(DesktopShell::kChartSessionsSection);
  QPushButton* open = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (open = chart->findChild<QPushButton*>(QStringLiteral("openSession"))); }));
  // The button says which session it opens.
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(open)->text(QAccessible::Description).startsWith(
      QStringLiteral("First session, 2025.02.03 10:00")));
  pressOn(open, Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return shell->rail()->selectedIndex() == DesktopShell::Records; }));
  pumpEvents(200);
  expectRingOnFocus("Open session");
}

TEST_F(FocusFlows, OpenFileAndItsErrorGiveTheKeyboardBackToTheButton) {
  ASSERT_TRUE(startActive());
  QPushButton* openFile = button(QStringLiteral("openFile"));
  struct Case {
    const char* what;
    std::optional<QString> path;
    bool error;
  };
  const Case cases[] = {{"the file dialog cancelled", std::nullopt, false},
                        {"a file that is not there", QStringLiteral("/nowhere/backup.zip"), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    picked = c.path;
    pressOn(openFile, Qt::Key_Space);
    if (c.error) {
      ASSERT_TRUE(waitForDialog(QStringLiteral("errorDialog")));
      pressOnFocus(Qt::Key_Escape);
      EXPECT_TRUE(dialogNames().isEmpty());
    }
    ASSERT_TRUE(waitUntil([&] { return !workspace().busy(); }));
    pumpEvents(30);
    EXPECT_EQ(QApplication::focusWidget(), openFile) << focusName().toStdString();
    expectRingOnFocus(c.what);
  }
}

TEST_F(FocusFlows, TheDarkModeButtonKeepsItsRingAndTheRailSaysWhichPageIsShown) {
  ASSERT_TRUE(startActive());
  auto* dark = shell->findChild<QToolButton*>(QStringLiteral("darkToggle"));
  ASSERT_TRUE(dark);
  for (int press = 0; press < 2; ++press) {
    pressOn(dark, Qt::Key_Space);
    pumpEvents(50);
    EXPECT_EQ(QApplication::focusWidget(), dark);
    EXPECT_EQ(ringed(), dark) << "press " << press;
    // A switch under one name, its state the dark look.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(dark);
    EXPECT_EQ(iface->text(QAccessible::Name), S::darkModeOff());
    EXPECT_EQ(iface->state().checked, press == 0);
    EXPECT_EQ(dark->toolTip(), press == 0 ? S::darkModeOn() : S::darkModeOff());
  }

  QAccessibleInterface* rail = QAccessible::queryAccessibleInterface(shell->rail());
  for (int page : {int(DesktopShell::Dashboard), int(DesktopShell::Settings)}) {
    shell->selectDestination(page);
    pumpEvents(20);
    for (int i = 0; i < rail->childCount(); ++i) {
      QAccessibleInterface* child = rail->child(i);
      if (child->role() != QAccessible::PageTab) continue;
      const bool shown = child->text(QAccessible::Name) == shell->rail()->destinations().at(page).label;
      EXPECT_EQ(child->text(QAccessible::Description), shown ? S::a11yCurrentPage() : QString())
          << child->text(QAccessible::Name).toStdString();
    }
  }
}

}  // namespace
