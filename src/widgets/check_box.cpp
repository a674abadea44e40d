#include "widgets/check_box.h"

#include <QPainter>

#include "theme.h"
#include "widgets/glyphs.h"

namespace talvoren {

CheckBox::CheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
  setCursor(Qt::PointingHandCursor);
  AppTheme::setTextStyle(this, TextRole::bodyMedium);
}

QSize CheckBox::sizeHint() const {
  const QFontMetrics metrics(font());
  return {kBoxSize + kGap + metrics.horizontalAdvance(text()) + 2, std::max(kMinHeight, metrics.height())};
}

void paintCheckIndicator(QPainter& painter, const QRectF& box, bool on, bool enabled) {
  const Theme& theme = AppTheme::instance().theme();
  const ColorScheme& s = theme.scheme;
  const QColor disabled = theme.palette().color(QPalette::Disabled, QPalette::Text);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (on) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(enabled ? s.secondary : disabled);
    painter.drawRoundedRect(box, 2, 2);
    paintGlyph(painter, Glyph::check, box.adjusted(1, 1, -1, -1), s.onSecondary, false);
  } else {
    // The outline role is too faint against the surfaces (under 3:1).
    painter.setPen(QPen(enabled ? s.onSurfaceVariant : disabled, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
  }
  painter.restore();
}

void CheckBox::paintEvent(QPaintEvent*) {
  const Theme& theme = AppTheme::instance().theme();
  const ColorScheme& s = theme.scheme;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(1, (height() - kBoxSize) / 2.0, kBoxSize, kBoxSize);
  const QColor disabled = theme.palette().color(QPalette::Disabled, QPalette::Text);
  paintCheckIndicator(painter, box, isChecked(), isEnabled());
  if (hasFocus()) {
    painter.setPen(QPen(s.primary, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(-3, -3, 3, 3), 4, 4);
  }
  painter.setFont(font());
  painter.setPen(isEnabled() ? theme.colors.ink : disabled);
  const QRectF label(box.right() + kGap, 0, width() - box.right() - kGap, height());
  painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
}

}  // namespace talvoren
