/*
 * Implements the Dashboard's small painted widgets and the scheme colour roles they take as
 * SchemeColor values. Each widget reads its colours from AppTheme while painting and is connected
 * to AppTheme's changed signal, so a theme or scale switch repaints it in place without rebuilding
 * the page. A null SchemeColor means that part is not drawn. TapRow paints only its hover, press
 * and focus veil and leaves its content to the child widgets in its layout. LetterAvatar also
 * updates its geometry on a theme change, because its size follows the text scale.
 */
#include "screens/dashboard/dashboard_parts.h"

#include "theme/focus_ring.h"
#include "widgets/accessible.h"
#include "widgets/themed_label.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <cmath>

namespace talvoren {

namespace roles {
QColor primary(const Theme& t) { return t.scheme.primary; }
QColor onPrimary(const Theme& t) { return t.scheme.onPrimary; }
QColor primaryContainer(const Theme& t) { return t.scheme.primaryContainer; }
QColor onPrimaryContainer(const Theme& t) { return t.scheme.onPrimaryContainer; }
QColor surface(const Theme& t) { return t.scheme.surface; }
QColor onSurface(const Theme& t) { return t.scheme.onSurface; }
QColor onSurfaceVariant(const Theme& t) { return t.scheme.onSurfaceVariant; }
QColor outlineVariant(const Theme& t) { return t.scheme.outlineVariant; }
QColor inkTertiary(const Theme& t) { return VellumColors::inkTertiary(t.scheme); }
}  // namespace roles

// --- RoundedBox -----------------------------------------------------------------

RoundedBox::RoundedBox(SchemeColor background, double radius, QWidget* parent)
    : QWidget(parent), background_(background), radius_(radius) {
  // Only a repaint is needed: the box's size does not depend on the theme.
  connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
}

void RoundedBox::setBorder(SchemeColor colour, double width) {
  border_ = colour;
  borderWidth_ = width;
  update();
}

void RoundedBox::setBackground(SchemeColor background) {
  background_ = background;
  update();
}

void RoundedBox::paintEvent(QPaintEvent*) {
  const Theme& theme = AppTheme::instance().theme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // The stroke is centred on the outline, so the box is inset by half the pen: a border 1 wide
  // gives 0.5 on each side and stays inside the widget.
  const double inset = border_ ? borderWidth_ / 2.0 : 0.0;
  const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  // A negative radius makes a stadium: a 20-high box with no border gets radius 10.
  const double radius = radius_ < 0 ? box.height() / 2.0 : radius_;
  // A null border or background gives no pen or no brush, so an unset border_ draws no edge.
  painter.setPen(border_ ? QPen(border_(theme), borderWidth_) : QPen(Qt::NoPen));
  painter.setBrush(background_ ? QBrush(background_(theme)) : QBrush(Qt::NoBrush));
  painter.drawRoundedRect(box, radius, radius);
}

// --- TapRow ---------------------------------------------------------------------

TapRow::TapRow(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover, true);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// When the row has a layout, the sizes come from its children; the constants apply only to a bare
// row.
QSize TapRow::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(120, 40); }

QSize TapRow::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(40, 40); }

void TapRow::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  update();
}

void TapRow::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  update();
}

void TapRow::focusInEvent(QFocusEvent* event) {
  // Set before the base handler, which repaints the row, so that a mouse click does not show the
  // ring and Tab or shortcut focus does.
  keyboardFocus_ = event->reason() != Qt::MouseFocusReason;
  QAbstractButton::focusInEvent(event);
}

void TapRow::paintEvent(QPaintEvent*) {
  // At rest the row paints nothing, and its children show on the panel's own background.
  if (!underMouse() && !isDown() && !hasFocus()) return;
  const Theme& theme = AppTheme::instance().theme();
  QColor veil = theme.colors.ink;
  // A pressed row takes a veil twice as dark as one under the pointer or with focus.
  veil.setAlphaF(isDown() ? 0.10f : 0.05f);
  // Inset and rounded, so that it stays inside the panel's rounded border.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF box = QRectF(rect()).adjusted(4, 2, -4, -2);
  painter.setPen(Qt::NoPen);
  painter.setBrush(veil);
  painter.drawRoundedRect(box, 6, 6);
  if (hasFocus() && keyboardFocus_) {
    // The theme's focus ring, inside the row: a neighbour would cover it outside.
    painter.setPen(QPen(theme.scheme.primary, FocusRing::kWidth));
    painter.setBrush(Qt::NoBrush);
    // The ring sits one more pixel inside the veil, so the pen is not clipped at the row's edge.
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 6, 6);
  }
}

// --- LetterAvatar ---------------------------------------------------------------

LetterAvatar::LetterAvatar(const QString& letter, int radius, QWidget* parent)
    : QWidget(parent), letter_(letter), radius_(radius) {
  setObjectName(QStringLiteral("avatar"));
  // The accessible name is read from letter_ each time it is asked for.
  setAccessibleTraits(this, {QAccessible::Graphic, [this] { return letter_; }});
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Geometry is updated too, since sizeHint depends on the scale.
  connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
    updateGeometry();
    update();
  });
}

QSize LetterAvatar::sizeHint() const {
  // The side is twice the radius at the current scale: radius 13 at scale 1.25 gives 32.5, which
  // rounds to 33, so the hint is 33 x 33.
  const int side = static_cast<int>(std::lround(2 * radius_ * AppTheme::instance().scale()));
  return {side, side};
}

void LetterAvatar::paintEvent(QPaintEvent*) {
  const AppTheme& theme = AppTheme::instance();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // The circle uses the shorter side and is centred, so it stays round if the layout gives the
  // widget a different shape.
  const qreal side = std::min(width(), height());
  const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
  painter.setPen(Qt::NoPen);
  painter.setBrush(theme.theme().scheme.primaryContainer);
  painter.drawEllipse(box);
  painter.setFont(theme.font(TextRole::bodyMedium));
  painter.setPen(theme.theme().scheme.onPrimaryContainer);
  painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, letter_);
}

}  // namespace talvoren
