// Where the keyboard goes back to: a greyed-out control takes it back once
// enabled again, unless it moved on meanwhile; a dialog gives it back to the
// control that opened it, also one still greyed out as the dialog closes.

#include "theme/focus_return.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "support/event_wait.h"
#include "support/key_press.h"
#include "widgets/accessible.h"
#include "theme/focus_ring.h"
#include "widgets/scrim_dialog.h"
#include "widgets/theme_fixture.h"

using namespace talvoren;
using talvoren::test::pressOnFocus;
using talvoren::test::pumpEvents;

namespace {

class FocusReturnTest : public talvoren::test::ThemedTest {
 protected:
  void SetUp() override {
    ThemedTest::SetUp();
    FocusRing::install(*qApp);
    window = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(window.get());
    for (const char* name : {"opener", "next", "other"}) {
      auto* b = new QPushButton(QString::fromLatin1(name), window.get());
      b->setObjectName(QString::fromLatin1(name));
      column->addWidget(b);
    }
    window->resize(400, 300);
    window->show();
    QApplication::setActiveWindow(window.get());
    pumpEvents(20);
  }
  void TearDown() override {
    window.reset();
    ThemedTest::TearDown();
  }
  QPushButton* button(const char* name) const { return window->findChild<QPushButton*>(QString::fromLatin1(name)); }
  QString focused() const { return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString(); }

  std::unique_ptr<QWidget> window;
};

TEST_F(FocusReturnTest, AGreyedOutControlTakesTheKeyboardBackUnlessItMovedOn) {
  struct Case {
    const char* what;
    bool moveOn;  // the keyboard is put elsewhere while the control is greyed out
    const char* expected;
  };
  const Case cases[] = {{"nothing else happens", false, "opener"}, {"the keyboard moves on", true, "other"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    button("opener")->setFocus(Qt::TabFocusReason);
    button("opener")->setEnabled(false);
    EXPECT_EQ(focused(), QStringLiteral("next"));  // the toolkit's own move
    EXPECT_EQ(FocusReturn::current(), button("opener"));
    if (c.moveOn) button("other")->setFocus(Qt::TabFocusReason);
    button("opener")->setEnabled(true);
    EXPECT_EQ(focused(), QString::fromLatin1(c.expected));
  }
  // Greying out the stand-in in turn keeps the first control waiting.
  button("opener")->setFocus(Qt::TabFocusReason);
  button("opener")->setEnabled(false);
  button("next")->setEnabled(false);
  EXPECT_EQ(focused(), QStringLiteral("other"));
  button("next")->setEnabled(true);
  button("opener")->setEnabled(true);
  EXPECT_EQ(focused(), QStringLiteral("opener"));
}

TEST_F(FocusReturnTest, ADialogGivesTheKeyboardBackToItsOpenerAlsoWhenThatIsGreyedOut) {
  // Opened while the opener is greyed out (the flow that opened it is busy)
  // and closed before the opener is enabled again.
  button("opener")->setFocus(Qt::TabFocusReason);
  button("opener")->setEnabled(false);
  auto* dialog = new ScrimDialog(window.get());
  dialog->setTitle(QStringLiteral("Waiting"));
  dialog->addAction(QStringLiteral("Cancel"), ButtonKind::text, ScrimDialog::kNoAnswer);
  dialog->open();
  EXPECT_EQ(focused(), QString());  // the dialog's Cancel has no name
  dialog->done(ScrimDialog::kNoAnswer);
  button("opener")->setEnabled(true);
  EXPECT_EQ(focused(), QStringLiteral("opener"));

  // An opener that stays enabled has the keyboard at once.
  auto* plain = new ScrimDialog(window.get());
  plain->setTitle(QStringLiteral("Plain"));
  plain->addAction(QStringLiteral("Close"), ButtonKind::text, 0);
  bool plainClosed = false;
  QObject::connect(plain, &ScrimDialog::finished, [&plainClosed] { plainClosed = true; });
  plain->open();
  pressOnFocus(Qt::Key_Escape);  // a finished dialog may be gone once the events ran
  EXPECT_TRUE(plainClosed);
  EXPECT_EQ(focused(), QStringLiteral("opener"));
}

TEST_F(FocusReturnTest, EscapePressesTheCancelOfADialogATapBesideItCannotClose) {
  button("opener")->setFocus(Qt::TabFocusReason);
  auto* dialog = new ScrimDialog(window.get());
  dialog->setTitle(QStringLiteral("Receiving"));
  dialog->setDismissible(false);
  int answer = 0;
  QObject::connect(dialog, &ScrimDialog::finished, [&answer](int a) { answer = a; });
  dialog->setCancelAction(dialog->addAction(QStringLiteral("Cancel"), ButtonKind::text, 7));
  dialog->open();
  pressOnFocus(Qt::Key_Escape);  // a finished dialog may be gone once the events ran
  EXPECT_EQ(answer, 7);
  EXPECT_EQ(focused(), QStringLiteral("opener"));

  // Without a cancel action Escape leaves it open (a progress dialog).
  auto* progress = new ProgressDialog(window.get(), QStringLiteral("Opening…"));
  progress->open();
  pressOnFocus(Qt::Key_Escape);
  EXPECT_FALSE(progress->isFinished());
  progress->done(ScrimDialog::kNoAnswer);
}

}  // namespace

namespace {

// A field reached by Tab takes the keyboard before it selects its text (a
// screen reader that hears of the caret first never reads the field), and
// still ends with its text selected, as a field reached by Tab does.
TEST_F(FocusReturnTest, AFieldReachedByTabStillEndsWithItsTextSelected) {
  auto* field = new QLineEdit(QStringLiteral("Kim Minji"), window.get());
  window->layout()->addWidget(field);
  field->show();
  button("other")->setFocus(Qt::TabFocusReason);
  pressOnFocus(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), field);
  pumpEvents(20);
  EXPECT_EQ(field->selectedText(), QStringLiteral("Kim Minji"));
  // A click leaves the text as it is.
  button("other")->setFocus(Qt::TabFocusReason);
  field->deselect();
  field->setFocus(Qt::MouseFocusReason);
  pumpEvents(20);
  EXPECT_TRUE(field->selectedText().isEmpty());
}

}  // namespace
