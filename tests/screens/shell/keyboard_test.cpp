// The window and its dialogs at the keyboard: Tab walks the screen in
// reading order, Enter sends a form where that loses nothing, never a
// deletion, and Escape closes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "screens/clients/client_chart.h"
#include "screens/clients/clients_view.h"
#include "screens/shell/workspace_controller.h"
#include "support/event_wait.h"
#include "support/shell_fixture.h"
#include "widgets/navigation_rail.h"
#include "widgets/scrim_dialog.h"

using namespace talvoren;
using talvoren::test::pumpEvents;
using talvoren::test::waitUntil;

namespace {

void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* target = QApplication::focusWidget();
  ASSERT_TRUE(target);
  const QString text = key == Qt::Key_Return || key == Qt::Key_Enter ? QStringLiteral("\r") : QString();
  QKeyEvent down(QEvent::KeyPress, key, modifiers, text);
  QCoreApplication::sendEvent(target, &down);
  QKeyEvent up(QEvent::KeyRelease, key, modifiers, text);
  QCoreApplication::sendEvent(target, &up);
  pumpEvents(5);
}

class Keyboard : public talvoren::test::ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    services.workspace.autoBackup = [](std::shared_ptr<AppDatabase>, QString) {};
  }

  ClientsView* clients() const { return qobject_cast<ClientsView*>(shell->contentWidget()); }

  // Case notes with Kim's chart open, the window active.
  void openChart() {
    ASSERT_TRUE(startWithLocalWorkspace());
    QApplication::setActiveWindow(shell.get());
    clientId = workspace().dao()->createClient(std::nullopt, QStringLiteral("Kim"));
    shell->selectDestination(DesktopShell::CaseNotes);
    ASSERT_TRUE(waitUntil([&] { return clients() && clients()->listLoaded() && !clients()->clients().empty(); }));
    clients()->select(clientId);
    ASSERT_TRUE(clients()->chart());
    pumpEvents(20);
  }

  // The names of the stops Tab visits from `start` until it comes back round
  // (or `limit` stops).
  static QStringList tabStops(QWidget* start, int limit = 60) {
    start->setFocus(Qt::TabFocusReason);
    QStringList names;
    QWidget* first = QApplication::focusWidget();
    for (int i = 0; i < limit; ++i) {
      QWidget* now = QApplication::focusWidget();
      if (!now) break;
      if (i > 0 && now == first) break;
      // A segment of a segmented control goes by the control's name.
      QString name = now->objectName();
      if (name.isEmpty() && qobject_cast<QPushButton*>(now) && now->parentWidget())
        name = now->parentWidget()->objectName();
      names << (name.isEmpty() ? QString::fromLatin1(now->metaObject()->className()) : name);
      press(Qt::Key_Tab);
    }
    return names;
  }

  QString clientId;
};

}  // namespace

TEST_F(Keyboard, TabWalksTheRailTheTopBarThenTheViewInReadingOrder) {
  ASSERT_NO_FATAL_FAILURE(openChart());
  const QStringList stops = tabStops(shell->rail());
  const QStringList expected = {
      QStringLiteral("talvoren::NavigationRail"), QStringLiteral("darkToggle"), QStringLiteral("openFile"),
      QStringLiteral("importFromPhone"), QStringLiteral("receive"),
      // The clients list, top to bottom, then the chart's header left to
      // right, its sections and the section shown.
      QStringLiteral("addClient"), QStringLiteral("clientList"),
      QStringLiteral("revealName"), QStringLiteral("renameClient"), QStringLiteral("exportReport"),
      QStringLiteral("deleteClient"), QStringLiteral("chartSections")};
  ASSERT_GE(stops.size(), expected.size()) << stops.join(u' ').toStdString();
  EXPECT_EQ(stops.mid(0, expected.size()), expected) << stops.join(u' ').toStdString();
  // Backtab walks the same way back.
  press(Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), stops.last());
}

TEST_F(Keyboard, TabWalksTheExportDialogsSevenStopsInReadingOrder) {
  ASSERT_NO_FATAL_FAILURE(openChart());
  clients()->chart()->exportButton()->click();
  ASSERT_TRUE(waitForDialog(QStringLiteral("exportDialog")));
  ScrimDialog* dialog = dialogNamed(QStringLiteral("exportDialog"));
  auto* language = dialog->findChild<QWidget*>(QStringLiteral("exportLanguage"));
  ASSERT_TRUE(language);
  const QStringList stops = tabStops(language->findChild<QPushButton*>());
  // Each choice of one among a few is one stop, on the chosen one.
  EXPECT_EQ(stops, (QStringList{QStringLiteral("exportLanguage"), QStringLiteral("styleClinical"),
                                QStringLiteral("formatChip_pdf"), QStringLiteral("exportScope"),
                                QStringLiteral("exportTranscript"),
                                QStringLiteral("exportCancel"), QStringLiteral("exportRun")}))
      << stops.join(u' ').toStdString();
}

TEST_F(Keyboard, EnterInAddClientAddsTheClient) {
  ASSERT_NO_FATAL_FAILURE(openChart());
  clients()->addButton()->click();
  ASSERT_TRUE(waitForDialog(QStringLiteral("addClientDialog")));
  ScrimDialog* dialog = dialogNamed(QStringLiteral("addClientDialog"));
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("clientNameField"));
  ASSERT_EQ(QApplication::focusWidget(), name);
  name->setText(QStringLiteral("Park Jiwoo"));
  press(Qt::Key_Return);
  // The dialog closes once the client is stored, which happens on the database thread.
  ASSERT_TRUE(waitUntil([&] { return dialogNames().isEmpty(); }));
  ASSERT_TRUE(waitUntil([&] { return clients()->clients().size() == 2; }));
  // Enter in the second field sends the form too.
  clients()->addButton()->click();
  ASSERT_TRUE(waitForDialog(QStringLiteral("addClientDialog")));
  dialog = dialogNamed(QStringLiteral("addClientDialog"));
  dialog->findChild<QLineEdit*>(QStringLiteral("clientNameField"))->setText(QStringLiteral("Lee Sora"));
  dialog->findChild<QLineEdit*>(QStringLiteral("clientTypeField"))->setFocus();
  press(Qt::Key_Enter);
  ASSERT_TRUE(waitUntil([&] { return clients()->clients().size() == 3; }));
  ASSERT_TRUE(waitUntil([&] { return dialogNames().isEmpty(); }));
}

TEST_F(Keyboard, EnterNeverConfirmsADeletionAndEscapeClosesEveryDialog) {
  ASSERT_NO_FATAL_FAILURE(openChart());
  // The chart's Delete asks twice; Enter on either question answers neither.
  clients()->chart()->findChild<QPushButton*>(QStringLiteral("deleteClient"))->click();
  ASSERT_EQ(openDialogs().size(), 1);
  ScrimDialog* question = openDialogs().first();
  for (QPushButton* action : question->actions()) {
    action->setFocus();
    press(Qt::Key_Return);
    EXPECT_FALSE(question->isFinished()) << action->text().toStdString();
  }
  press(Qt::Key_Escape);
  EXPECT_TRUE(dialogNames().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return clients()->clients().size() == 1; }));
  EXPECT_TRUE(clients()->chart());

  // A focused Cancel keeps Enter from the form's Save; Escape closes.
  clients()->addButton()->click();
  ASSERT_TRUE(waitForDialog(QStringLiteral("addClientDialog")));
  ScrimDialog* add = dialogNamed(QStringLiteral("addClientDialog"));
  add->findChild<QLineEdit*>(QStringLiteral("clientNameField"))->setText(QStringLiteral("Park"));
  add->actions().first()->setFocus();
  press(Qt::Key_Return);
  EXPECT_FALSE(add->isFinished());
  press(Qt::Key_Escape);
  EXPECT_TRUE(dialogNames().isEmpty());
  pumpEvents(50);
  EXPECT_EQ(clients()->clients().size(), 1u);

  // Rename takes Enter; the name changes.
  clients()->chart()->findChild<QWidget*>(QStringLiteral("renameClient"))->setFocus();
  press(Qt::Key_Space);
  ASSERT_TRUE(waitForDialog(QStringLiteral("renameDialog")));
  auto* field = dialogNamed(QStringLiteral("renameDialog"))->findChild<QLineEdit*>(QStringLiteral("renameField"));
  ASSERT_EQ(QApplication::focusWidget(), field);
  field->setText(QStringLiteral("Kim Minji"));
  press(Qt::Key_Return);
  EXPECT_TRUE(dialogNames().isEmpty());
  ASSERT_TRUE(waitUntil([&] {
    return !clients()->clients().empty() && clients()->clients().front().realName == QStringLiteral("Kim Minji");
  }));
}
