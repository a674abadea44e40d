#include "widgets/navigation_rail.h"

#include "widgets/theme_fixture.h"

#include <QKeyEvent>
#include <QLabel>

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
    rail_.resize(rail_.sizeHint().width(), 480);
    QObject::connect(&rail_, &NavigationRail::destinationSelected, &rail_, [this](int i) { picked_.append(i); });
  }
  NavigationRail rail_;
  QList<int> picked_;
};

TEST_F(NavigationRailTest, FourDestinationsInOrder) {
  QStringList labels;
  for (const RailDestination& d : rail_.destinations()) labels << d.label;
  EXPECT_EQ(labels, (QStringList{"Dashboard", "Case notes", "Records", "Settings"}));
  S::setKo(true);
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
  click(&rail_, QPoint(5, rail_.height() - 5));
  EXPECT_TRUE(picked_.isEmpty());
  EXPECT_EQ(rail_.selectedIndex(), 0);
}

TEST_F(NavigationRailTest, SettingTheSelectionFromCodeIsSilent) {
  rail_.setSelectedIndex(3);
  rail_.setSelectedIndex(9);  // out of range: ignored
  EXPECT_EQ(rail_.selectedIndex(), 3);
  EXPECT_TRUE(picked_.isEmpty());
}

TEST_F(NavigationRailTest, KeyboardMovesAndSelects) {
  auto key = [this](int k) {
    QKeyEvent event(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(&rail_, &event);
  };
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
  EXPECT_GE(rail_.destinationRect(0).top(), before + 40);
  EXPECT_LE(wordmark->geometry().bottom(), rail_.destinationRect(0).top());
}

TEST_F(NavigationRailTest, DestinationsGrowWithTheTextScale) {
  const int before = rail_.destinationRect(0).height();
  applyTheme(Brightness::light, 1.25);
  EXPECT_GT(rail_.destinationRect(0).height(), before);
  EXPECT_EQ(rail_.indicatorRect(0).size(), QSize(NavigationRail::kIndicatorWidth, NavigationRail::kIndicatorHeight));
}

}  // namespace
