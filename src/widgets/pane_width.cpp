#include "widgets/pane_width.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "theme/theme.h"

namespace talvoren {

PaneWidth::PaneWidth(QWidget* pane, QWidget* row, PaneWidths widths)
    : QObject(pane), pane_(pane), row_(row), widths_(widths) {
  // The pane takes the row's spare width before the main part does, up to
  // the cap refit() sets; its minimum stays the least width, so that the row
  // itself can narrow.
  QSizePolicy policy = pane_->sizePolicy();
  policy.setHorizontalPolicy(QSizePolicy::Preferred);
  policy.setHorizontalStretch(255);
  pane_->setSizePolicy(policy);
  row_->installEventFilter(this);
  connect(&AppTheme::instance(), &AppTheme::changed, this, &PaneWidth::refit);
  refit();
}

PaneWidth* PaneWidth::attach(QWidget* pane, QWidget* row, PaneWidths widths) {
  return new PaneWidth(pane, row, widths);
}

int PaneWidth::widthFor(const PaneWidths& widths, int rowWidth, double scale) {
  auto scaled = [scale](int px) { return static_cast<int>(std::lround(px * scale)); };
  return std::clamp(rowWidth - scaled(widths.rest), scaled(widths.least), scaled(widths.preferred));
}

void PaneWidth::refit() {
  const double scale = AppTheme::instance().scale();
  const int least = static_cast<int>(std::lround(widths_.least * scale));
  const int cap = widthFor(widths_, row_->width(), scale);
  if (pane_->minimumWidth() != least) pane_->setMinimumWidth(least);
  if (pane_->maximumWidth() != cap) pane_->setMaximumWidth(cap);
}

bool PaneWidth::eventFilter(QObject* watched, QEvent* event) {
  if (watched == row_ && event->type() == QEvent::Resize) refit();
  return false;
}

}  // namespace talvoren
