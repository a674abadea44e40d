/*
 * Draws the check box itself rather than through the style. sizeHint reserves room for the box,
 * the gap and the label on one line. paintEvent paints the indicator with paintCheckIndicator,
 * adds a focus ring around the box, then draws the label beside it.
 */
#include "widgets/check_box.h"

#include <QPainter>

#include "theme/check_indicator.h"
#include "theme/theme.h"

namespace talvoren {

CheckBox::CheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
  setCursor(Qt::PointingHandCursor);
  AppTheme::setTextStyle(this, TextRole::bodyMedium);
}

QSize CheckBox::sizeHint() const {
  const QFontMetrics metrics(font());
  // The height is never below kMinHeight (40), so a 17-pixel font still gives a 40-pixel row; the
  // extra 2 in the width covers the box's one-pixel inset.
  return {kBoxSize + kGap + metrics.horizontalAdvance(text()) + 2, std::max(kMinHeight, metrics.height())};
}

void CheckBox::paintEvent(QPaintEvent*) {
  const Theme& theme = AppTheme::instance().theme();
  const ColorScheme& s = theme.scheme;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The box sits one pixel in from the left and is centred vertically: an 18-pixel box in a
  // 40-pixel row has its top at 11.
  const QRectF box(1, (height() - kBoxSize) / 2.0, kBoxSize, kBoxSize);
  const QColor disabled = theme.palette().color(QPalette::Disabled, QPalette::Text);
  paintCheckIndicator(painter, box, isChecked(), isEnabled());
  if (hasFocus()) {
    painter.setPen(QPen(s.primary, 1.5));
    painter.setBrush(Qt::NoBrush);
    // The ring lies 3 pixels outside the box on every side, so it never covers the indicator.
    painter.drawRoundedRect(box.adjusted(-3, -3, 3, 3), 4, 4);
  }
  painter.setFont(font());
  // A disabled label takes the palette's disabled text colour instead of ink.
  painter.setPen(isEnabled() ? theme.colors.ink : disabled);
  const QRectF label(box.right() + kGap, 0, width() - box.right() - kGap, height());
  painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
}

}  // namespace talvoren
