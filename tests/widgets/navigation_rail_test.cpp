/*
 * Tests NavigationRail with the app's four destinations: mouse and keyboard selection, selection
 * set from code, a header widget placed above the items, growth with the text scale, and what
 * assistive technology sees. The fixture connects destinationSelected to picked_, so each test
 * compares the exact list of reported indices. The accessible interface is a PageTabList whose
 * children are the header's widgets followed by one PageTab per destination. This means a child
 * index equals the destination index only when there is no header.
 */
#include "widgets/navigation_rail.h"

#include "widgets/theme_fixture.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLabel>

#include "support/accessibility_audit.h"
#include "support/event_wait.h"
#include "widgets/accessible.h"

using namespace talvoren;
using talvoren::test::click;
using talvoren::test::sendMouse;

namespace {

class NavigationRailTest : public talvoren::test::ThemedTest {
 protected:
  void SetUp() override {
    ThemedTest::SetUp();
    applyTheme(Brightness::light);
    rail_.setDestinations(NavigationRail::appDestinations());
    // The width comes from the rail's own size hint; the height of 480 leaves empty space below
    // the last destination for the test that clicks outside.
    rail_.resize(rail_.sizeHint().width(), 480);
    QObject::connect(&rail_, &NavigationRail::destinationSelected, &rail_, [this](int i) { picked_.append(i); });
  }
  NavigationRail rail_;
  QList<int> picked_;
};

TEST_F(NavigationRailTest, FourDestinationsInOrder) {
  QStringList labels;
  for (const RailDestination& d : rail_.destinations()) labels << d.label;
  // English strings apply until S::setKo switches them.
  EXPECT_EQ(labels, (QStringList{"Dashboard", "Case notes", "Records", "Settings"}));
  S::setKo(true);
  // appDestinations() is read again after switching, so the labels take the language current at
  // the call.
  EXPECT_EQ(NavigationRail::appDestinations().at(1).label, QString::fromUtf8("상담 일지"));
}

TEST_F(NavigationRailTest, ClickingADestinationSelectsAndReportsIt) {
  click(&rail_, rail_.destinationRect(2).center());
  EXPECT_EQ(rail_.selectedIndex(), 2);
  EXPECT_EQ(picked_, QList<int>{2});
  click(&rail_, rail_.destinationRect(2).center());  // again: still reported
  EXPECT_EQ(picked_, (QList<int>{2, 2}));
}

TEST_F(NavigationRailTest, PressAndReleaseOnDifferentItemsOrOutsideDoNothing) {
  sendMouse(&rail_, QEvent::MouseButtonPress, rail_.destinationRect(1).center());
  sendMouse(&rail_, QEvent::MouseButtonRelease, rail_.destinationRect(3).center());
  // (5, height - 5) lies below the last destination, in the empty part of the rail.
  click(&rail_, QPoint(5, rail_.height() - 5));
  EXPECT_TRUE(picked_.isEmpty());
  // Neither the split press and release nor the outside click changes the selection from its
  // starting index 0.
  EXPECT_EQ(rail_.selectedIndex(), 0);
}

TEST_F(NavigationRailTest, SettingTheSelectionFromCodeIsSilent) {
  rail_.setSelectedIndex(3);
  // Index 9 is past the four destinations.
  rail_.setSelectedIndex(9);  // out of range: ignored
  EXPECT_EQ(rail_.selectedIndex(), 3);
  EXPECT_TRUE(picked_.isEmpty());
}

TEST_F(NavigationRailTest, KeyboardMovesAndSelects) {
  auto key = [this](int k) {
    QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(&rail_, &event);
  };
  // Focus starts on destination 0: Down twice reaches 2 and Return reports it; Up three times goes
  // 1, 0, then wraps to 3, which Space reports, giving {2, 3}.
  key(Qt::Key_Down);
  key(Qt::Key_Down);
  key(Qt::Key_Return);
  key(Qt::Key_Up);
  key(Qt::Key_Up);
  key(Qt::Key_Up);  // wraps to the last
  key(Qt::Key_Space);
  EXPECT_EQ(picked_, (QList<int>{2, 3}));
}

TEST_F(NavigationRailTest, AHeaderPushesTheDestinationsDown) {
  const int before = rail_.destinationRect(0).top();
  auto* wordmark = new QLabel(QStringLiteral("Talvoren"));
  wordmark->setFixedHeight(40);
  rail_.setHeader(wordmark);
  EXPECT_EQ(wordmark->parentWidget(), &rail_);
  // The header is 40 px high, so the first destination must start at least 40 px lower than it did
  // without it.
  EXPECT_GE(rail_.destinationRect(0).top(), before + 40);
  EXPECT_LE(wordmark->geometry().bottom(), rail_.destinationRect(0).top());
}

TEST_F(NavigationRailTest, DestinationsGrowWithTheTextScale) {
  const int before = rail_.destinationRect(0).height();
  applyTheme(Brightness::light, 1.25);
  EXPECT_GT(rail_.destinationRect(0).height(), before);
  // The text scale makes the destinations taller but leaves the indicator at its fixed size.
  EXPECT_EQ(rail_.indicatorRect(0).size(), QSize(NavigationRail::kIndicatorWidth, NavigationRail::kIndicatorHeight));
}

// ---- For assistive technology ----

// The rail's destinations as a screen reader gets them: name and selection.
QStringList tabsOf(NavigationRail& rail) {
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&rail);
  QStringList tabs;
  for (int i = 0; i < list->childCount(); ++i) {
    QAccessibleInterface* child = list->child(i);
    // Header children are not PageTabs, so they are skipped and only destinations are listed.
    if (child->role() != QAccessible::PageTab) continue;
    // The suffix turns the selected state into text, so one list comparison checks names and
    // selection together.
    tabs << child->text(QAccessible::Name) + (child->state().selected ? QStringLiteral(" (selected)") : QString());
  }
  return tabs;
}

TEST_F(NavigationRailTest, TheRailIsAListOfPageTabsWithTheCurrentOneSelected) {
  auto* wordmark = new QLabel(QStringLiteral("Talvoren"));
  rail_.setHeader(wordmark);
  rail_.show();
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&rail_);
  EXPECT_EQ(list->role(), QAccessible::PageTabList);
  EXPECT_EQ(list->text(QAccessible::Name), S::a11yRailName());
  EXPECT_EQ(tabsOf(rail_), (QStringList{"Dashboard (selected)", "Case notes", "Records", "Settings"}));
  // The header stays a child before the destinations.
  EXPECT_EQ(list->child(0)->object(), wordmark);
  rail_.setSelectedIndex(2);
  EXPECT_EQ(tabsOf(rail_), (QStringList{"Dashboard", "Case notes", "Records (selected)", "Settings"}));
  // Each tab lies where it is drawn, and is found there.
  QAccessibleInterface* records = list->child(3);
  // Accessible rects are in screen coordinates, hence the mapToGlobal of the drawn rect.
  EXPECT_EQ(records->rect(), QRect(rail_.mapToGlobal(rail_.destinationRect(2).topLeft()), rail_.destinationRect(2).size()));
  EXPECT_EQ(list->childAt(records->rect().center().x(), records->rect().center().y()), records);
  EXPECT_EQ(list->indexOfChild(records), 3);
  EXPECT_EQ(talvoren::test::accessibilityProblems(&rail_), QStringList{});

  S::setKo(true);
  // The destinations are set again so their labels are rebuilt in Korean.
  rail_.setDestinations(NavigationRail::appDestinations());
  EXPECT_EQ(tabsOf(rail_).at(1), QString::fromUtf8("상담 일지"));
  EXPECT_EQ(list->text(QAccessible::Name), QString::fromUtf8("주 메뉴"));
  EXPECT_EQ(talvoren::test::accessibilityProblems(&rail_), QStringList{});
}

TEST_F(NavigationRailTest, PressingATabSelectsItAndReportsIt) {
  rail_.show();
  // No header is set here, so child 3 is destination 3, Settings.
  QAccessibleInterface* settings = QAccessible::queryAccessibleInterface(&rail_)->child(3);
  ASSERT_TRUE(settings->actionInterface());
  settings->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(picked_, QList<int>{3});
  EXPECT_EQ(rail_.selectedIndex(), 3);
  EXPECT_TRUE(settings->state().selected);
}

TEST_F(NavigationRailTest, EveryArrowAndHomeEndMoveTheKeyboardAndTellWhere) {
  rail_.show();
  QApplication::setActiveWindow(&rail_);
  rail_.setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(rail_.hasFocus());
  QList<int> focusedChildren;
  // The previous watcher is kept and put back before the final checks, so later tests get it
  // unchanged.
  const AccessibleEventWatcher previous = setAccessibleEventWatcher([&](QAccessibleEvent& e) {
    if (e.type() == QAccessible::Focus && e.object() == &rail_) focusedChildren << e.child();
  });
  const struct {
    int key;
    int focused;
  } steps[] = {{Qt::Key_Right, 1}, {Qt::Key_Down, 2}, {Qt::Key_End, 3}, {Qt::Key_Right, 0},
               {Qt::Key_Left, 3},  {Qt::Key_Home, 0}, {Qt::Key_Up, 3}};
  QList<int> expected;
  for (const auto& step : steps) {
    QKeyEvent event(QEvent::KeyPress, step.key, Qt::NoModifier);
    QApplication::sendEvent(&rail_, &event);
    EXPECT_EQ(rail_.focusedIndex(), step.focused) << step.key;
    // The destinations come after the header's children (none here).
    expected << step.focused;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&rail_);
    EXPECT_EQ(list->focusChild(), list->child(step.focused));
    EXPECT_TRUE(list->child(step.focused)->state().focused);
  }
  setAccessibleEventWatcher(previous);
  EXPECT_EQ(focusedChildren, expected);
  EXPECT_TRUE(picked_.isEmpty());  // moving selects nothing
  EXPECT_EQ(rail_.selectedIndex(), 0);
  // The keyboard's destination is ringed in the primary colour.
  talvoren::test::pumpEvents(5);
  const QImage shot = talvoren::test::grabImage(&rail_);
  // Each indicator rect is widened by 3 px on each side so the ring drawn around it falls inside
  // the search area.
  EXPECT_TRUE(talvoren::test::hasColour(shot, rail_.indicatorRect(3).adjusted(-3, -3, 3, 3), theme().scheme.primary, 8));
  EXPECT_FALSE(talvoren::test::hasColour(shot, rail_.indicatorRect(1).adjusted(-3, -3, 3, 3), theme().scheme.primary, 8));
}

}  // namespace
