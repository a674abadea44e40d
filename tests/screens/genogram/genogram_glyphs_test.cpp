/*
 * Checks each editor tool glyph: its path is non-empty and fits the 24 by 24 design grid, and
 * painted at 48 by 48 it gives an image unlike every glyph painted before it.
 */
#include "theme/glyphs.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

using namespace talvoren;

// The editor's tool marks: each draws something, inside the 24 x 24 grid,
// and no two look the same.
TEST(GenogramGlyphs, EachToolMarkDrawsItsOwnShapeInsideTheGrid) {
  const Glyph marks[] = {Glyph::squareOutline, Glyph::circleOutline, Glyph::triangleOutline, Glyph::lineChart,
                         Glyph::list,          Glyph::image,         Glyph::pdf,             Glyph::syncing,
                         Glyph::cloudDone,     Glyph::trash};
  QList<QImage> drawn;
  for (const Glyph g : marks) {
    const QPainterPath path = glyphPath(g, false);
    ASSERT_FALSE(path.isEmpty()) << static_cast<int>(g);
    EXPECT_TRUE(QRectF(0, 0, 24, 24).contains(path.boundingRect())) << static_cast<int>(g);
    QImage image(48, 48, QImage::Format_ARGB32);
    // A transparent fill leaves only the glyph's own pixels to compare.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintGlyph(painter, g, QRectF(0, 0, 48, 48), Qt::black, false);
    painter.end();
    // Comparing against every earlier image makes all ten marks pairwise distinct.
    for (const QImage& other : drawn) EXPECT_NE(image, other) << static_cast<int>(g);
    drawn.append(image);
  }
}
