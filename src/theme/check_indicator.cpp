/*
 * Draws one check box indicator in the current app theme's colours. The painter changes sit
 * between save() and restore(), so the caller's pen, brush and hints come back unchanged. A set
 * box is a filled rounded square with the check glyph inset by one pixel; a clear box is only an
 * outline.
 */
#include "theme/check_indicator.h"

#include <QPainter>

#include "theme/glyphs.h"
#include "theme/theme.h"

namespace talvoren {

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
    // The pen is 2 wide and centred on the path, so insetting by 1 keeps the outline inside `box`.
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
  }
  painter.restore();
}

}  // namespace talvoren
