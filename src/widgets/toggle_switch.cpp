/*
 * Paints a checkable QAbstractButton as a switch, using the theme's colour scheme. Nothing is
 * cached: checked state, enabled state and focus are all read at paint time. A theme change only
 * triggers a repaint, and QAbstractButton handles clicks, keys and the toggled signal.
 */
#include "widgets/toggle_switch.h"

#include <QPainter>
#include <QPainterPath>

#include "theme/theme.h"

namespace talvoren {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // qOverload selects the no-argument update() slot.
  connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
}

QSize ToggleSwitch::sizeHint() const { return {kTrackWidth, kTrackHeight}; }

void ToggleSwitch::paintEvent(QPaintEvent*) {
  const ColorScheme& scheme = AppTheme::instance().theme().scheme;
  const bool on = isChecked();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A disabled switch draws track and thumb at 38% opacity.
  if (!isEnabled()) painter.setOpacity(0.38);

  // Centres the 52 x 32 track when the widget is larger than its hint.
  const QRectF track = QRectF(0, 0, kTrackWidth, kTrackHeight).translated(
      (width() - kTrackWidth) / 2.0, (height() - kTrackHeight) / 2.0);
  const double radius = kTrackHeight / 2.0;
  if (on) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(scheme.primary);
    painter.drawRoundedRect(track, radius, radius);
  } else {
    painter.setPen(QPen(scheme.outline, 2));
    painter.setBrush(scheme.surfaceContainerHighest);
    // Inset by 1 so the 2 px outline stays within the track's area.
    painter.drawRoundedRect(track.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
  }

  // The thumb grows when on, as the eye reads "filled" as the set state.
  const double thumb = on ? 24 : 16;
  // The thumb sits on the centre of one end cap, one radius (16) in from the track's edge.
  const double centreX = on ? track.right() - radius : track.left() + radius;
  const QRectF knob(centreX - thumb / 2, track.center().y() - thumb / 2, thumb, thumb);
  painter.setPen(Qt::NoPen);
  painter.setBrush(on ? scheme.onPrimary : scheme.outline);
  painter.drawEllipse(knob);

  if (hasFocus()) {
    // The focus ring is drawn at full opacity even when the switch is disabled, 1 px outside the
    // track.
    painter.setOpacity(1.0);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(scheme.secondary, 2));
    painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
  }
}

}  // namespace talvoren
