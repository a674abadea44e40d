/*
 * Paints a thin rule that fills its whole rect in the theme's line colour. It is fixed in
 * thickness across its orientation, expands along it, and repaints whenever the theme changes.
 */
#include "widgets/divider.h"

#include "theme/theme.h"
#include "widgets/accessible.h"

#include <QPainter>

namespace talvoren {

Divider::Divider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent), orientation_(orientation) {
  const int thickness = metrics::kDividerThickness;
  // Assistive tools report it as a separator, not as an empty widget.
  setAccessibleTraits(this, {QAccessible::Separator, {}});
  if (orientation == Qt::Horizontal) {
    setFixedHeight(thickness);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  } else {
    setFixedWidth(thickness);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  }
  connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
}

QSize Divider::sizeHint() const {
  // The length hint is only 1, so the expanding size policy, not the hint, sets the length.
  return orientation_ == Qt::Horizontal ? QSize(1, metrics::kDividerThickness) : QSize(metrics::kDividerThickness, 1);
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), AppTheme::instance().theme().colors.line);
}

}  // namespace talvoren
