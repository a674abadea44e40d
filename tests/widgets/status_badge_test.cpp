/*
 * Tests that a status badge turns a status key into a label and a colour from `statusColor` for
 * the current brightness, with unknown keys shown as "active". The colour follows a theme change
 * without a new `setStatus`. The size hint is the border, a gap and the label's labelLarge text
 * width, with the labelLarge line height.
 */
#include "widgets/status_badge.h"

#include "widgets/theme_fixture.h"

using namespace talvoren;

namespace {

class StatusBadgeTest : public talvoren::test::ThemedTest {};

TEST_F(StatusBadgeTest, LabelAndColourFollowTheStatusAndTheme) {
  applyTheme(Brightness::light);
  StatusBadge badge(QStringLiteral("hold"));
  EXPECT_EQ(badge.label(), QStringLiteral("On hold"));
  EXPECT_EQ(badge.colour(), statusColor(QStringLiteral("hold"), Brightness::light));

  badge.setStatus(QStringLiteral("something-new"));
  EXPECT_EQ(badge.label(), QStringLiteral("Active"));
  EXPECT_EQ(badge.colour(), statusColor(QStringLiteral("active"), Brightness::light));

  applyTheme(Brightness::dark);
  EXPECT_EQ(badge.colour(), statusColor(QStringLiteral("active"), Brightness::dark));

  S::setKo(true);
  badge.setStatus(QStringLiteral("ended"));
  EXPECT_EQ(badge.label(), QString::fromUtf8("종결"));
}

// The width may differ by 1 from the sum because of rounding. A larger second argument to
// `applyTheme` must widen the badge.
TEST_F(StatusBadgeTest, WidthIsBorderGapAndText) {
  applyTheme(Brightness::light, 1.0);
  StatusBadge badge(QStringLiteral("waiting"));
  const int small = badge.sizeHint().width();
  const int text = QFontMetrics(AppTheme::instance().font(TextRole::labelLarge)).horizontalAdvance(badge.label());
  EXPECT_NEAR(small, StatusBadge::kBorderWidth + StatusBadge::kGap + text, 1);
  applyTheme(Brightness::light, 1.25);
  EXPECT_GT(badge.sizeHint().width(), small);
  EXPECT_EQ(badge.sizeHint().height(), AppTheme::instance().lineHeight(TextRole::labelLarge));
}

}  // namespace
