#include "widgets/navigation_rail.h"

#include "app_strings.h"
#include "theme.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace talvoren {
namespace {
constexpr int kTopPadding = 16;
constexpr int kHeaderGap = 20;
constexpr int kItemSpacing = 12;
constexpr int kLabelGap = 4;
constexpr int kSidePadding = 8;
}  // namespace

NavigationRail::NavigationRail(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::TabFocus);
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
    updateGeometry();
    layOutHeader();
    update();
  });
}

QList<RailDestination> NavigationRail::appDestinations() {
  return {{Glyph::dashboard, S::navDashboard()},
          {Glyph::caseNotes, S::navClients()},
          {Glyph::records, S::navSessions()},
          {Glyph::settings, S::navSettings()}};
}

void NavigationRail::setDestinations(const QList<RailDestination>& destinations) {
  destinations_ = destinations;
  selected_ = std::clamp(selected_, 0, std::max(0, static_cast<int>(destinations_.size()) - 1));
  focused_ = selected_;
  hovered_ = pressed_ = -1;
  updateGeometry();
  update();
}

void NavigationRail::setHeader(QWidget* header) {
  if (header_) header_->deleteLater();
  header_ = header;
  if (header_) {
    header_->setParent(this);
    header_->show();
  }
  layOutHeader();
  updateGeometry();
  update();
}

void NavigationRail::setSelectedIndex(int index) {
  if (index < 0 || index >= destinations_.size() || index == selected_) return;
  selected_ = index;
  focused_ = index;
  update();
}

int NavigationRail::destinationsTop() const {
  int top = kTopPadding;
  if (header_) top += header_->sizeHint().height() + kHeaderGap;
  return top;
}

int NavigationRail::destinationHeight() const {
  return kIndicatorHeight + kLabelGap + AppTheme::instance().lineHeight(TextRole::railLabelSelected);
}

QRect NavigationRail::destinationRect(int index) const {
  const int top = destinationsTop() + index * (destinationHeight() + kItemSpacing);
  return {0, top, width(), destinationHeight()};
}

QRect NavigationRail::indicatorRect(int index) const {
  const QRect item = destinationRect(index);
  return {(width() - kIndicatorWidth) / 2, item.top(), kIndicatorWidth, kIndicatorHeight};
}

QSize NavigationRail::sizeHint() const {
  const AppTheme& theme = AppTheme::instance();
  const QFontMetrics bold(theme.font(TextRole::railLabelSelected));
  int width = kMinWidth;
  for (const RailDestination& d : destinations_)
    width = std::max(width, bold.horizontalAdvance(d.label) + 2 * kSidePadding);
  if (header_) width = std::max(width, header_->sizeHint().width() + 2 * kSidePadding);
  const int count = static_cast<int>(destinations_.size());
  const int height = destinationsTop() + count * destinationHeight() + std::max(0, count - 1) * kItemSpacing + kTopPadding;
  return {width, height};
}

void NavigationRail::layOutHeader() {
  if (!header_) return;
  const QSize hint = header_->sizeHint();
  const int w = std::min(hint.width(), width() - 2 * kSidePadding);
  header_->setGeometry((width() - w) / 2, kTopPadding, w, hint.height());
}

void NavigationRail::resizeEvent(QResizeEvent*) { layOutHeader(); }

int NavigationRail::indexAt(const QPoint& point) const {
  for (int i = 0; i < destinations_.size(); ++i)
    if (destinationRect(i).contains(point)) return i;
  return -1;
}

void NavigationRail::paintEvent(QPaintEvent*) {
  const Theme& theme = AppTheme::instance().theme();
  const AppTheme& app = AppTheme::instance();
  QPainter painter(this);
  painter.fillRect(rect(), theme.scheme.surfaceContainerLow);
  painter.setRenderHint(QPainter::Antialiasing);

  for (int i = 0; i < destinations_.size(); ++i) {
    const bool selected = i == selected_;
    const QRect item = destinationRect(i);
    const QRectF indicator = indicatorRect(i);
    QPainterPath pill;
    pill.addRoundedRect(indicator, kIndicatorHeight / 2.0, kIndicatorHeight / 2.0);
    if (selected) painter.fillPath(pill, theme.scheme.secondary);
    // Hover and press layers over the indicator area.
    if (i == pressed_ || i == hovered_) {
      QColor layer = theme.colors.ink;
      layer.setAlphaF(i == pressed_ ? 0.12f : 0.08f);
      painter.fillPath(pill, layer);
    }
    if (hasFocus() && keyboardFocus_ && i == focused_) {
      QPen ring(theme.scheme.primary, 2);
      painter.setPen(ring);
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(indicator.adjusted(-2, -2, 2, 2), kIndicatorHeight / 2.0 + 2, kIndicatorHeight / 2.0 + 2);
    }

    const QColor iconColour = selected ? theme.scheme.onSecondary : theme.colors.secondaryInk;
    const QRectF iconBox(indicator.center().x() - kIconSize / 2.0, indicator.center().y() - kIconSize / 2.0, kIconSize,
                         kIconSize);
    paintGlyph(painter, destinations_[i].glyph, iconBox, iconColour, selected);

    const TextRole labelRole = selected ? TextRole::railLabelSelected : TextRole::railLabelUnselected;
    painter.setFont(app.font(labelRole));
    painter.setPen(app.color(labelRole));
    const QRect label(kSidePadding / 2, item.top() + kIndicatorHeight + kLabelGap, width() - kSidePadding,
                      app.lineHeight(labelRole));
    const QString text = QFontMetrics(painter.font()).elidedText(destinations_[i].label, Qt::ElideRight, label.width());
    painter.drawText(label, Qt::AlignHCenter | Qt::AlignVCenter, text);
  }
}

void NavigationRail::mouseMoveEvent(QMouseEvent* event) {
  const int index = indexAt(event->position().toPoint());
  if (index != hovered_) {
    hovered_ = index;
    setCursor(index >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
  }
}

void NavigationRail::leaveEvent(QEvent*) {
  hovered_ = -1;
  update();
}

void NavigationRail::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = indexAt(event->position().toPoint());
  update();
}

void NavigationRail::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int index = indexAt(event->position().toPoint());
  const bool hit = index >= 0 && index == pressed_;
  pressed_ = -1;
  update();
  if (!hit) return;
  selected_ = focused_ = index;
  update();
  emit destinationSelected(index);
}

void NavigationRail::keyPressEvent(QKeyEvent* event) {
  const int count = static_cast<int>(destinations_.size());
  if (count == 0) return QWidget::keyPressEvent(event);
  switch (event->key()) {
    case Qt::Key_Up:
      keyboardFocus_ = true;
      focused_ = (focused_ + count - 1) % count;
      update();
      return;
    case Qt::Key_Down:
      keyboardFocus_ = true;
      focused_ = (focused_ + 1) % count;
      update();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      selected_ = focused_;
      update();
      emit destinationSelected(selected_);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void NavigationRail::focusInEvent(QFocusEvent* event) {
  keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  focused_ = selected_;
  update();
}

void NavigationRail::focusOutEvent(QFocusEvent*) { update(); }

}  // namespace talvoren
