/*
 * Turns a list of weekly counts into the activity line's points and paints them. sparklineGeometry
 * is a pure mapping from counts and area size to a baseline and points. paintEvent draws the
 * baseline, a faint fill under the line, the line itself and a dot with a halo on the last point.
 * setCounts repaints and notifies accessibility only when the counts change, and a theme change
 * repaints with the new colours.
 */
#include "screens/dashboard/sparkline.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/accessible.h"

namespace talvoren {

// Example: counts {0, 5, 10} in a 100 × 52 area give a largest count of 10, x values 0, 50 and
// 100, and y values 4 + 1 × 46 = 50, 4 + 0.5 × 46 = 27 and 4.
SparklineGeometry sparklineGeometry(const std::vector<qint64>& counts, const QSizeF& area) {
  const double w = area.width();
  const double h = area.height();
  SparklineGeometry g;
  g.base = QLineF(0, h - 0.5, w, h - 0.5);
  const std::size_t n = counts.size();
  // One count or none leaves only the baseline, which also keeps the division by n - 1 away from
  // zero.
  if (n < 2) return g;
  const qint64 largest = *std::max_element(counts.begin(), counts.end());
  g.points.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) / static_cast<double>(n - 1) * w;
    // When the largest count is 0 or below, every point sits flat one pixel above the bottom, with
    // no division by zero.
    const double y =
        largest <= 0 ? h - 1 : 4 + (1 - static_cast<double>(counts[i]) / static_cast<double>(largest)) * (h - 6);
    g.points.emplace_back(x, y);
  }
  return g;
}

Sparkline::Sparkline(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("sparkline"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kHeight + 2 * kOverhang);
  // What the line shows, as figures: the drawing alone says nothing.
  setAccessibleTraits(this, {QAccessible::Chart, [] { return S::dashActivityHint(); },
                             [this] { return S::a11yWeeklyCounts(QList<qint64>(counts_.begin(), counts_.end())); }});
  connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
}

void Sparkline::setCounts(std::vector<qint64> counts) {
  // Equal counts skip both the repaint and the accessibility notice.
  if (counts == counts_) return;
  counts_ = std::move(counts);
  update();
  notifyTextChanged(this);
}

void Sparkline::paintEvent(QPaintEvent*) {
  const ColorScheme& scheme = AppTheme::instance().theme().scheme;
  const QColor line = scheme.primary;
  const QSizeF box = area();
  const SparklineGeometry g = sparklineGeometry(counts_, box);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // All drawing is shifted by the overhang, so the end dot at the area's right edge lies inside
  // the widget.
  painter.translate(kOverhang, kOverhang);
  painter.setPen(QPen(scheme.outlineVariant, 0.8));
  painter.drawLine(g.base);
  if (g.points.empty()) return;

  QPainterPath stroke;
  stroke.moveTo(g.points.front());
  for (std::size_t i = 1; i < g.points.size(); ++i) stroke.lineTo(g.points[i]);
  QPainterPath fillArea = stroke;
  // The fill closes the line down to the area's bottom corners.
  fillArea.lineTo(box.width(), box.height());
  fillArea.lineTo(0, box.height());
  fillArea.closeSubpath();
  QColor fill = line;
  fill.setAlphaF(0.1f);
  painter.fillPath(fillArea, fill);

  QPen pen(line, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.strokePath(stroke, pen);

  const QPointF end = g.points.back();
  painter.setPen(Qt::NoPen);
  painter.setBrush(line);
  painter.drawEllipse(end, 3.2, 3.2);
  QColor halo = line;
  // The halo is painted over the solid dot, so its faint colour tints a wider ring around it.
  halo.setAlphaF(0.18f);
  painter.setBrush(halo);
  painter.drawEllipse(end, 5.2, 5.2);
}

}  // namespace talvoren
