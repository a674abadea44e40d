/*
 * Checks sparklineGeometry, which turns a series of counts and a widget size into a base line and
 * one point per count. The points are spread evenly from x = 0 to the full width. The largest
 * count sits at y = 4, and a series of all zeros lies flat.
 */
#include "screens/dashboard/sparkline.h"

#include <gtest/gtest.h>

using namespace talvoren;

TEST(SparklineGeometry, FewerThanTwoCountsDrawOnlyTheBaseLine) {
  // An empty series and a single count both have fewer than the two points a line needs.
  for (const std::vector<qint64>& counts : {std::vector<qint64>{}, std::vector<qint64>{7}}) {
    const SparklineGeometry g = sparklineGeometry(counts, QSizeF(300, 52));
    EXPECT_TRUE(g.points.empty()) << counts.size();
    // The base line runs the full width at height − 0.5, here 52 − 0.5 = 51.5.
    EXPECT_EQ(g.base, QLineF(0, 51.5, 300, 51.5));
  }
}

TEST(SparklineGeometry, AllZerosLieFlatOnePixelAboveTheBottom) {
  const SparklineGeometry g = sparklineGeometry(std::vector<qint64>(12, 0), QSizeF(330, 52));
  ASSERT_EQ(g.points.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    EXPECT_DOUBLE_EQ(g.points[i].y(), 51.0) << i;
    // The spacing is width / (count − 1), here 330 / 11 = 30.
    EXPECT_DOUBLE_EQ(g.points[i].x(), 30.0 * static_cast<double>(i)) << i;
  }
  // The end mark sits at the right edge.
  EXPECT_DOUBLE_EQ(g.points.back().x(), 330.0);
}

TEST(SparklineGeometry, TheLargestCountTouchesFourAndZeroTouchesTwoAboveTheBottom) {
  const SparklineGeometry g = sparklineGeometry({0, 2, 8, 4}, QSizeF(90, 52));
  ASSERT_EQ(g.points.size(), 4u);
  const double h = 52;
  // With a nonzero maximum, zero maps to h − 2 = 50, one pixel higher than in the all-zero case.
  EXPECT_EQ(g.points[0], QPointF(0, h - 2));
  // A count of 2 out of a maximum of 8 gives 4 + 0.75 × 46 = 38.5, where 46 is the height of 52
  // minus 6.
  EXPECT_EQ(g.points[1], QPointF(30, 4 + (1 - 2.0 / 8) * (h - 6)));
  EXPECT_EQ(g.points[2], QPointF(60, 4));
  EXPECT_EQ(g.points[3], QPointF(90, 4 + 0.5 * (h - 6)));
}
