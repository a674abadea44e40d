/*
 * Checks ListTileDelegate's row height and how it paints the current row. A tile is at least
 * kListTileMinHeight and at least the list-title font's line plus vertical padding on both sides.
 * A SubtitleRole value makes the tile taller, and a 1.25 text scale makes it taller again. In both
 * light and dark themes the current row is filled with primaryContainer and holds ink-coloured
 * pixels, while other rows are not filled with it.
 */
#include "widgets/list_tile_delegate.h"

#include "widgets/theme_fixture.h"

#include <QListWidget>

using namespace talvoren;

namespace {

class ListTileDelegateTest : public talvoren::test::ThemedTest {};

TEST_F(ListTileDelegateTest, TilesAreAtLeast44HighAndASubtitleAddsALine) {
  applyTheme(Brightness::light);
  QListWidget list;
  auto* delegate = new ListTileDelegate(&list);
  list.setItemDelegate(delegate);
  list.addItems({QStringLiteral("Kim"), QStringLiteral("Lee")});
  // Only row 1 gets a subtitle, so the two rows differ in that alone.
  list.item(1)->setData(ListTileDelegate::SubtitleRole, QStringLiteral("2024.03.02 · 50 min"));
  QStyleOptionViewItem option;
  const QSize plain = delegate->sizeHint(option, list.model()->index(0, 0));
  const QSize withSubtitle = delegate->sizeHint(option, list.model()->index(1, 0));
  EXPECT_GE(plain.height(), metrics::kListTileMinHeight);
  EXPECT_GE(plain.height(), QFontMetrics(AppTheme::instance().font(TextRole::listTitle)).height() +
                                2 * metrics::kListTileMinPaddingV);
  EXPECT_GT(withSubtitle.height(), plain.height());
  applyTheme(Brightness::light, 1.25);
  // Row 1 is measured again after the theme change, so the growth comes from the text scale alone.
  EXPECT_GT(delegate->sizeHint(option, list.model()->index(1, 0)).height(), withSubtitle.height());
}

TEST_F(ListTileDelegateTest, TheSelectedTileIsInkOnPrimaryContainer) {
  for (Brightness b : {Brightness::light, Brightness::dark}) {
    applyTheme(b);
    QListWidget list;
    list.setItemDelegate(new ListTileDelegate(&list));
    list.addItems({QStringLiteral("Kim"), QStringLiteral("Lee")});
    list.resize(300, 200);
    list.show();
    list.setCurrentRow(1);
    // Lets the selection repaint before the viewport is grabbed.
    QCoreApplication::processEvents();
    const QRect selected = list.visualItemRect(list.item(1));
    const QRect other = list.visualItemRect(list.item(0));
    const QImage image = talvoren::test::grabImage(list.viewport());
    // Sampled 3 px in from the right edge at mid-height, where no text is drawn, so the pixel
    // shows the fill alone.
    EXPECT_EQ(QColor(image.pixel(selected.right() - 3, selected.center().y())), theme().scheme.primaryContainer);
    // The search starts kPaddingH in from the left, where the label is drawn, and allows a
    // difference of 8 in each channel for antialiased text.
    EXPECT_TRUE(talvoren::test::hasColour(image, selected.adjusted(ListTileDelegate::kPaddingH, 0, 0, 0),
                                          theme().colors.ink, 8));
    EXPECT_NE(QColor(image.pixel(other.right() - 3, other.center().y())), theme().scheme.primaryContainer);
  }
}

}  // namespace
