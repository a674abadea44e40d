// The theme's colours as they reach the screen: grabbed widgets in light and
// dark, the same widgets refreshed in place between the two.

#include "theme/theme.h"
#include "widgets/navigation_rail.h"
#include "widgets/status_badge.h"
#include "widgets/theme_fixture.h"
#include "widgets/themed_label.h"

#include <QFrame>
#include <QLineEdit>
#include <QPushButton>

using namespace talvoren;
using talvoren::test::grabImage;
using talvoren::test::hasColour;

namespace {

// Each test below runs once per Brightness value, and the fixture restores the application's look
// after every run.
class ThemePaint : public talvoren::test::ThemedTest, public ::testing::WithParamInterface<Brightness> {};

// Supplies the suffix that tells the two instantiations apart in test names.
std::string brightnessName(const ::testing::TestParamInfo<Brightness>& info) {
  return info.param == Brightness::light ? "Light" : "Dark";
}

TEST_P(ThemePaint, SurfacesButtonsAndFieldsUseTheSchemeColours) {
  applyTheme(GetParam());
  const Theme& t = theme();
  QWidget window;
  window.resize(400, 300);
  auto* card = new QFrame(&window);
  AppTheme::setSurface(card, Surface::card);
  card->setGeometry(20, 20, 160, 100);
  auto* filled = new QPushButton(QStringLiteral("Save"), &window);
  AppTheme::setButtonKind(filled, ButtonKind::filled);
  filled->setGeometry(200, 20, 120, 44);
  auto* danger = new QPushButton(QStringLiteral("Delete"), &window);
  AppTheme::setButtonKind(danger, ButtonKind::danger);
  danger->setGeometry(200, 80, 120, 44);
  auto* outlined = new QPushButton(QStringLiteral("Open"), &window);
  outlined->setGeometry(200, 140, 120, 44);
  auto* field = new QLineEdit(&window);
  field->setGeometry(20, 140, 160, 44);
  auto* chip = new QPushButton(QStringLiteral("Tag"), &window);
  AppTheme::setButtonKind(chip, ButtonKind::chip);
  chip->setChecked(true);
  chip->setGeometry(20, 200, 80, 36);
  auto* plainChip = new QPushButton(QStringLiteral("Tag"), &window);
  AppTheme::setButtonKind(plainChip, ButtonKind::chip);
  plainChip->setGeometry(110, 200, 80, 36);
  window.show();

  const QImage image = grabImage(&window);
  // Point (5,5) lies outside every child widget, so it shows the window's own background.
  EXPECT_EQ(QColor(image.pixel(5, 5)), t.scheme.surfaceContainerLowest);
  // The card covers x 20–180 and y 20–120, so (100,70) falls well inside its fill.
  EXPECT_EQ(QColor(image.pixel(100, 70)), t.scheme.surfaceContainerHigh);  // card inside
  // y = 20 is the card's top edge, where the border is drawn.
  EXPECT_EQ(QColor(image.pixel(100, 20)), t.colors.line);                  // card border
  // Sampling 4 pixels in from a button's left edge at x = 200 hits the fill while missing the
  // border and the centred text.
  EXPECT_EQ(QColor(image.pixel(204, 42)), t.scheme.secondary);
  EXPECT_EQ(QColor(image.pixel(204, 102)), t.scheme.error);
  // x = 200 is the outlined button's left edge, so this pixel shows the border and x = 204 shows
  // the fill inside it.
  EXPECT_EQ(QColor(image.pixel(200, 162)), t.colors.ink);  // outlined border
  EXPECT_EQ(QColor(image.pixel(204, 162)), t.scheme.surfaceContainerLowest);
  // The field covers x 20–180, so x = 175 is inside it and away from the left-aligned text area.
  EXPECT_EQ(QColor(image.pixel(175, 162)), t.colors.fieldFill);
  EXPECT_EQ(QColor(image.pixel(100, 140)), t.colors.line);  // field border
  // The checked chip and the unchecked chip are sampled at the same offset inside each, so their
  // fills can be compared directly.
  EXPECT_EQ(QColor(image.pixel(24, 218)), t.scheme.secondary);
  EXPECT_EQ(QColor(image.pixel(114, 218)), t.colors.fieldFill);
  // The geometry asked for 44 pixels, and the outlined button is only required to hint at least
  // the minimum height.
  EXPECT_EQ(filled->height(), metrics::kButtonMinHeight);
  EXPECT_GE(outlined->sizeHint().height(), metrics::kButtonMinHeight);
}

TEST_P(ThemePaint, RailPaintsItsBackgroundIndicatorAndLabels) {
  // The rail is made in the other brightness and must follow in place.
  applyTheme(GetParam() == Brightness::light ? Brightness::dark : Brightness::light);
  NavigationRail rail;
  rail.setDestinations(NavigationRail::appDestinations());
  rail.setSelectedIndex(1);
  rail.resize(rail.sizeHint().width(), 480);
  rail.show();
  // Switching brightness after the rail is shown tests that it repaints with the new theme without
  // being rebuilt.
  applyTheme(GetParam());
  const Theme& t = theme();

  const QImage image = grabImage(&rail);
  // A point near the bottom-left corner lies below every destination, so it shows the rail's
  // background.
  EXPECT_EQ(QColor(image.pixel(2, image.height() - 3)), t.scheme.surfaceContainerLow);
  const QRect selected = rail.indicatorRect(1);
  // Six pixels in from the indicator's left edge lands on the indicator fill and clear of the icon
  // in its middle.
  EXPECT_EQ(QColor(image.pixel(selected.left() + 6, selected.center().y())), t.scheme.secondary);
  const QRect unselected = rail.indicatorRect(2);
  EXPECT_EQ(QColor(image.pixel(unselected.left() + 6, unselected.center().y())), t.scheme.surfaceContainerLow);
  // Icons: onSecondary on the indicator, secondary ink elsewhere.
  EXPECT_TRUE(hasColour(image, selected.adjusted(16, 4, -16, -4), t.scheme.onSecondary));
  EXPECT_TRUE(hasColour(image, unselected.adjusted(16, 4, -16, -4), t.colors.secondaryInk));
  // Labels below the indicators.
  const QRect selectedItem = rail.destinationRect(1);
  // The label band runs from just below the indicator to the bottom of the item and spans the full
  // rail width; the tolerance of 8 allows for antialiased text.
  const QRect selectedLabel(0, selected.bottom() + 1, rail.width(), selectedItem.bottom() - selected.bottom());
  EXPECT_TRUE(hasColour(image, selectedLabel, t.colors.ink, 8));
  const QRect unselectedItem = rail.destinationRect(2);
  const QRect unselectedLabel(0, unselected.bottom() + 1, rail.width(), unselectedItem.bottom() - unselected.bottom());
  EXPECT_TRUE(hasColour(image, unselectedLabel, t.colors.secondaryInk, 8));
  // This check tells the two label colours apart, so an unselected label drawn in ink fails.
  EXPECT_FALSE(hasColour(image, unselectedLabel, t.colors.ink, 8));
}

TEST_P(ThemePaint, StatusBadgeDrawsBorderAndTextInTheStatusColour) {
  applyTheme(GetParam());
  QWidget window;
  auto* badge = new StatusBadge(QStringLiteral("waiting"), &window);
  badge->resize(badge->sizeHint());
  window.resize(200, 60);
  window.show();
  // The expected colour is looked up for the same brightness the theme was given.
  const QColor colour = statusColor(QStringLiteral("waiting"), GetParam());
  const QImage image = grabImage(badge);
  // x = 1 falls inside the border stroke.
  EXPECT_EQ(QColor(image.pixel(1, image.height() / 2)), colour);
  // Just past the border is the gap, which must not be filled with the status colour.
  EXPECT_NE(QColor(image.pixel(StatusBadge::kBorderWidth + 2, image.height() / 2)), colour);  // the gap, unfilled
  // The text is searched for only to the right of the border and the gap.
  EXPECT_TRUE(hasColour(image, QRect(StatusBadge::kBorderWidth + StatusBadge::kGap, 0, image.width(), image.height()),
                        colour, 8));
  // The badge is exactly one labelLarge line tall.
  EXPECT_EQ(image.height(), AppTheme::instance().lineHeight(TextRole::labelLarge));
}

// Produces names such as Brightnesses/ThemePaint.RailPaintsItsBackgroundIndicatorAndLabels/Dark.
INSTANTIATE_TEST_SUITE_P(Brightnesses, ThemePaint, ::testing::Values(Brightness::light, Brightness::dark),
                         brightnessName);

class ThemedLabelTest : public talvoren::test::ThemedTest {};

// Two explicit lines at 26 pixels each give 52 at scale 1.0; at 1.25, 26 × 1.25 = 32.5, and the
// test expects 32 per line.
TEST_F(ThemedLabelTest, LinesTakeTheStylesFixedHeightAndFollowTheScale) {
  applyTheme(Brightness::light, 1.0);
  ThemedLabel label(QStringLiteral("first line\nsecond line"), TextRole::bodyMedium);
  EXPECT_EQ(label.heightForWidth(400), 2 * 26);
  applyTheme(Brightness::light, 1.25);
  EXPECT_EQ(label.heightForWidth(400), 2 * 32);
  EXPECT_EQ(label.font().pixelSize(), 19);
  // A narrow label wraps into more lines of the same height.
  const int narrow = label.heightForWidth(40);
  EXPECT_GT(narrow, 2 * 32);
  // Forcing a 40-pixel width makes the text wrap, and the height must stay a whole multiple of 32,
  // so every wrapped line keeps the fixed line height.
  EXPECT_EQ(narrow % 32, 0);
}

}  // namespace
