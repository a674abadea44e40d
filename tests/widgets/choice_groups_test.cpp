// One choice among a few (segmented buttons, chips, cards) as a screen
// reader and the keyboard meet it: radio buttons with the chosen one
// checked, one Tab stop that lands on the chosen one, arrows that move it.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "support/event_wait.h"
#include "support/key_press.h"
#include "widgets/accessible.h"
#include "widgets/choice_chip.h"
#include "widgets/segmented_buttons.h"
#include "widgets/theme_fixture.h"

using namespace talvoren;
using talvoren::test::pressOnFocus;
using talvoren::test::pumpEvents;

namespace {

class ChoiceGroups : public talvoren::test::ThemedTest {
 protected:
  void SetUp() override {
    ThemedTest::SetUp();
    window = std::make_unique<QWidget>();
    column = new QVBoxLayout(window.get());
    before = new QLineEdit(window.get());
    column->addWidget(before);
  }
  void show() {
    after = new QLineEdit(window.get());
    column->addWidget(after);
    window->show();
    QApplication::setActiveWindow(window.get());
    pumpEvents(20);
  }
  // Where Tab from the field before the group lands, and Shift+Tab from the one after.
  QWidget* tabInto() {
    before->setFocus(Qt::TabFocusReason);
    pressOnFocus(Qt::Key_Tab);
    return QApplication::focusWidget();
  }
  QWidget* backtabInto() {
    after->setFocus(Qt::TabFocusReason);
    pressOnFocus(Qt::Key_Backtab);
    return QApplication::focusWidget();
  }

  std::unique_ptr<QWidget> window;
  QVBoxLayout* column = nullptr;
  QLineEdit* before = nullptr;
  QLineEdit* after = nullptr;
};

TEST_F(ChoiceGroups, SegmentsAreRadioButtonsAndTabLandsOnTheChosenOne) {
  auto* segments = new SegmentedButtons({QStringLiteral("Korean"), QStringLiteral("English"), QStringLiteral("Both")},
                                        window.get());
  column->addWidget(segments);
  show();
  for (int chosen : {0, 2, 1}) {
    SCOPED_TRACE(chosen);
    segments->setCurrent(chosen);
    for (int i = 0; i < 3; ++i) {
      QAccessibleInterface* button = QAccessible::queryAccessibleInterface(segments->button(i));
      EXPECT_EQ(button->role(), QAccessible::RadioButton);
      EXPECT_EQ(button->text(QAccessible::Name), segments->button(i)->text());
      EXPECT_TRUE(button->state().checkable);
      EXPECT_EQ(button->state().checked, i == chosen);
    }
    EXPECT_EQ(tabInto(), segments->button(chosen));
    EXPECT_EQ(backtabInto(), segments->button(chosen));
    // Tab leaves the group in one step.
    segments->button(chosen)->setFocus(Qt::TabFocusReason);
    pressOnFocus(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after);
  }
  // The arrows move the choice, and the reader's press chooses too.
  int told = -1;
  QObject::connect(segments, &SegmentedButtons::chosen, [&told](int index) { told = index; });
  segments->button(1)->setFocus(Qt::TabFocusReason);
  pressOnFocus(Qt::Key_Right);
  EXPECT_EQ(segments->current(), 2);
  EXPECT_EQ(told, 2);
  EXPECT_EQ(QApplication::focusWidget(), segments->button(2));
  QAccessible::queryAccessibleInterface(segments->button(0))->actionInterface()->doAction(
      QAccessibleActionInterface::pressAction());
  EXPECT_EQ(segments->current(), 0);
}

TEST_F(ChoiceGroups, ChipsInAGroupAreOneStopOnTheChosenChipOrTheFirstWhileNoneIs) {
  auto* group = new QButtonGroup(window.get());
  QList<ChoiceChip*> chips;
  for (const char* label : {"PDF", "Excel", "Word"}) {
    auto* chip = new ChoiceChip(QString::fromLatin1(label), window.get());
    column->addWidget(chip);
    group->addButton(chip);
    chips << chip;
  }
  makeRadioGroup(group);
  show();
  EXPECT_EQ(tabInto(), chips[0]);
  chips[2]->click();
  EXPECT_EQ(tabInto(), chips[2]);
  EXPECT_FALSE(chips[0]->isChecked());
  for (ChoiceChip* chip : chips) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(chip);
    EXPECT_EQ(iface->role(), QAccessible::RadioButton);
    EXPECT_EQ(iface->state().checked, chip == chips[2]);
  }
}

}  // namespace
