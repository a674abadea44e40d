/*
 * Draws a status as a vertical bar on the left followed by the status label, both in a colour
 * picked from the status string and the current theme's brightness. The font is the theme's
 * label-large style. It is set again on every theme change, and geometry is updated then because
 * the font drives sizeHint. setStatus re-measures, repaints and reports the text change to
 * accessibility only when the status really differs.
 */
#include "widgets/status_badge.h"

#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/accessible.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace talvoren {

StatusBadge::StatusBadge(const QString& status, QWidget* parent) : QWidget(parent), status_(status) {
  setAccessibleTraits(this, {QAccessible::StaticText, [this] { return label(); }});
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The font sets the text width, so a theme change must invalidate the size hint as well as
  // repaint.
  connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
    setFont(AppTheme::instance().font(TextRole::labelLarge));
    updateGeometry();
    update();
  });
  setFont(AppTheme::instance().font(TextRole::labelLarge));
}

void StatusBadge::setStatus(const QString& status) {
  if (status == status_) return;
  status_ = status;
  updateGeometry();
  update();
  notifyTextChanged(this);
}

QString StatusBadge::label() const { return clientStatusLabel(status_); }

QColor StatusBadge::colour() const { return statusColor(status_, AppTheme::instance().brightness()); }

QSize StatusBadge::sizeHint() const {
  const QFontMetricsF metrics(font());
  const int textWidth = static_cast<int>(std::ceil(metrics.horizontalAdvance(label())));
  // Width is border, gap and the rounded-up text advance, e.g. a 40.2 px label gives 3 + 8 + 41 =
  // 52; height is the style's line height rather than the font's own.
  return {kBorderWidth + kGap + textWidth, AppTheme::instance().lineHeight(TextRole::labelLarge)};
}

void StatusBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor c = colour();
  painter.fillRect(QRect(0, 0, kBorderWidth, height()), c);
  painter.setPen(c);
  painter.setFont(font());
  const QFontMetricsF metrics(font());
  // Centres the glyph box (ascent plus descent) in the widget's height and returns the baseline
  // below its top.
  const double baseline = (height() - (metrics.ascent() + metrics.descent())) / 2.0 + metrics.ascent();
  painter.drawText(QPointF(kBorderWidth + kGap, baseline), label());
}

}  // namespace talvoren
