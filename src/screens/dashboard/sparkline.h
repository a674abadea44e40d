#pragma once

// The Dashboard's twelve-week activity line: its geometry as a pure function
// of the counts and the drawing area, and the widget that paints it.

#include <QColor>
#include <QLineF>
#include <QPointF>
#include <QSizeF>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace talvoren {

struct SparklineGeometry {
  QLineF base;                  // half a pixel above the bottom edge
  std::vector<QPointF> points;  // oldest first; empty with fewer than two counts
};

// Point i at x = i / (n - 1) x w; y = h - 1 when every count is 0, else
// 4 + (1 - c / max) x (h - 6): the largest count at 4, a 0 at h - 2.
SparklineGeometry sparklineGeometry(const std::vector<qint64>& counts, const QSizeF& area);

// The line in an area kHeight high and as wide as the widget less
// 2 x kOverhang; the widget reaches kOverhang beyond the area on every side,
// so that the end mark at the area's edge is drawn whole.
class Sparkline : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 52;
  static constexpr int kOverhang = 6;

  explicit Sparkline(QWidget* parent = nullptr);

  const std::vector<qint64>& counts() const { return counts_; }
  void setCounts(std::vector<qint64> counts);

  QSize sizeHint() const override { return {240, kHeight + 2 * kOverhang}; }
  QSize minimumSizeHint() const override { return {40, kHeight + 2 * kOverhang}; }
  QSizeF area() const { return QSizeF(std::max(0, width() - 2 * kOverhang), kHeight); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<qint64> counts_;
};

}  // namespace talvoren
