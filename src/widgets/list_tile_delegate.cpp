/*
 * Paints list rows as tiles with a title from DisplayRole and an optional subtitle from
 * SubtitleRole, each in its theme font. sizeHint and paint measure the same way: the title height,
 * plus kLineGap and the subtitle height when the subtitle is not empty. The row height therefore
 * matches what paint centres in it. Free helpers paint the background before the text and the
 * focus ring after it.
 */
#include "widgets/list_tile_delegate.h"

#include "theme/theme.h"

#include <QFontMetrics>
#include <QPainter>

namespace talvoren {
namespace {
constexpr int kLineGap = 2;

// Fonts are read from AppTheme on every call, so a theme or text-scale change shows at the next
// measure.
int titleHeight() { return QFontMetrics(AppTheme::instance().font(TextRole::listTitle)).height(); }
int subtitleHeight() { return QFontMetrics(AppTheme::instance().font(TextRole::listSubtitle)).height(); }
}  // namespace

ListTileDelegate::ListTileDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QSize ListTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
  const bool hasSubtitle = !index.data(SubtitleRole).toString().isEmpty();
  int content = titleHeight();
  if (hasSubtitle) content += kLineGap + subtitleHeight();
  // Example: a 20-pixel title and a 16-pixel subtitle give 38, and the row is the larger of
  // kListTileMinHeight and 38 plus twice the vertical padding.
  const int height = std::max(metrics::kListTileMinHeight, content + 2 * metrics::kListTileMinPaddingV);
  const QFontMetrics title(AppTheme::instance().font(TextRole::listTitle));
  // Only the title sets the width hint; a longer subtitle is elided instead.
  const int width = 2 * kPaddingH + title.horizontalAdvance(index.data(Qt::DisplayRole).toString());
  return {width, height};
}

void paintTileBackground(QPainter& painter, const QStyleOptionViewItem& option, const QRect& rect) {
  const Theme& theme = AppTheme::instance().theme();
  // Selection takes precedence over hover; a row that is neither keeps the view's background.
  if (option.state & QStyle::State_Selected) {
    painter.fillRect(rect, theme.scheme.primaryContainer);
  } else if (option.state & QStyle::State_MouseOver) {
    QColor hover = theme.colors.ink;
    // Hover is a 5% wash of the ink colour, so it works on light and dark themes alike.
    hover.setAlphaF(0.05f);
    painter.fillRect(rect, hover);
  }
}

void paintTileFocus(QPainter& painter, const QStyleOptionViewItem& option, const QRect& rect) {
  // The ring appears only when focus came from the keyboard, so clicking a row leaves no ring.
  if (!(option.state & QStyle::State_HasFocus) || !(option.state & QStyle::State_KeyboardFocusChange)) return;
  painter.save();
  painter.setPen(QPen(AppTheme::instance().theme().scheme.primary, 2));
  painter.setBrush(Qt::NoBrush);
  // Inset by one pixel so the 2-pixel pen stays inside the row and does not touch its neighbours.
  painter.drawRect(QRectF(rect).adjusted(1, 1, -1, -1));
  painter.restore();
}

void ListTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const AppTheme& app = AppTheme::instance();
  // Saving here and restoring at the end hands the painter back to the view with its font and pen
  // unchanged.
  painter->save();
  paintTileBackground(*painter, option, option.rect);

  const QString title = index.data(Qt::DisplayRole).toString();
  const QString subtitle = index.data(SubtitleRole).toString();
  const QRect inner = option.rect.adjusted(kPaddingH, 0, -kPaddingH, 0);
  int content = titleHeight();
  if (!subtitle.isEmpty()) content += kLineGap + subtitleHeight();
  // The text block is centred vertically: 38 pixels of content in a 56-pixel row start 9 pixels
  // down.
  int top = inner.top() + (inner.height() - content) / 2;

  const bool enabled = option.state & QStyle::State_Enabled;
  QColor ink = app.color(TextRole::listTitle);
  // Disabled rows draw the title and subtitle at 38% opacity.
  if (!enabled) ink.setAlphaF(0.38f);
  painter->setFont(app.font(TextRole::listTitle));
  painter->setPen(ink);
  const QRect titleRect(inner.left(), top, inner.width(), titleHeight());
  painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                    painter->fontMetrics().elidedText(title, Qt::ElideRight, titleRect.width()));
  if (!subtitle.isEmpty()) {
    top += titleHeight() + kLineGap;
    QColor secondary = app.color(TextRole::listSubtitle);
    if (!enabled) secondary.setAlphaF(0.38f);
    painter->setFont(app.font(TextRole::listSubtitle));
    painter->setPen(secondary);
    const QRect subtitleRect(inner.left(), top, inner.width(), subtitleHeight());
    painter->drawText(subtitleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(subtitle, Qt::ElideRight, subtitleRect.width()));
  }
  paintTileFocus(*painter, option, option.rect);
  painter->restore();
}

}  // namespace talvoren
