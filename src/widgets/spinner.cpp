/*
 * Draws an indeterminate progress arc that turns around the widget while its length grows and
 * shrinks. An elapsed-time clock started on show sets the phase of each frame. A 16 ms timer runs
 * only while the widget is visible and does nothing but request repaints. The colour is the one
 * given to setColor() or, when none is set, the theme's primary colour, and a theme change
 * triggers a repaint. Assistive technology reads it as a progress bar named by the in-progress
 * text.
 */
#include "widgets/spinner.h"

#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/accessible.h"

#include <QPainter>
#include <QTimerEvent>

#include <cmath>

namespace talvoren {
namespace {
constexpr int kFrameMs = 16;
constexpr double kTurnMs = 1400;   // one full turn of the arc
constexpr double kBreathMs = 1333; // one grow-and-shrink of its length
}  // namespace

Spinner::Spinner(QWidget* parent, int diameter, double strokeWidth)
    : QWidget(parent), diameter_(diameter), strokeWidth_(strokeWidth) {
  setFixedSize(diameter, diameter);
  setAccessibleTraits(this, {QAccessible::ProgressBar, [] { return S::a11yInProgress(); }});
  connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
}

void Spinner::setColor(std::optional<QColor> colour) {
  colour_ = colour;
  update();
}

QColor Spinner::effectiveColor() const { return colour_ ? *colour_ : AppTheme::instance().theme().scheme.primary; }

void Spinner::showEvent(QShowEvent*) {
  // Each show restarts the clock, so the animation begins from the same phase every time; hiding
  // stops the repaints.
  clock_.start();
  timer_.start(kFrameMs, this);
}

void Spinner::hideEvent(QHideEvent*) { timer_.stop(); }

void Spinner::timerEvent(QTimerEvent* event) {
  if (event->timerId() == timer_.timerId())
    update();
  else
    QWidget::timerEvent(event);
}

void Spinner::paintEvent(QPaintEvent*) {
  // Starts a third into the cycle, so the first frame already shows an arc.
  const double t = kBreathMs / 3 + (clock_.isValid() ? static_cast<double>(clock_.elapsed()) : 0.0);
  // One turn every 1400 ms: t = 700 gives 180 degrees, t = 1400 gives 0 again.
  const double rotation = std::fmod(t / kTurnMs, 1.0) * 360.0;
  // breath runs from 0 to 1 and back each 1333 ms, so span ranges from 20 to 270 degrees; at the
  // starting third, 0.5 - 0.5·cos(120°) = 0.75 gives a span of 207.5.
  const double breath = 0.5 - 0.5 * std::cos(2 * M_PI * std::fmod(t / kBreathMs, 1.0));
  const double span = 20.0 + 250.0 * breath;

  // A start angle of 90 - rotation puts the arc's head at twelve o'clock when rotation is 0 and
  // moves it clockwise; the negative span draws the arc clockwise from there.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(effectiveColor(), strokeWidth_);
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  // The box is inset by half the pen width so the whole stroke stays inside the widget.
  const double inset = strokeWidth_ / 2.0;
  const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  // Angles in sixteenths of a degree, counter-clockwise from three o'clock.
  painter.drawArc(box, static_cast<int>((90.0 - rotation) * 16), static_cast<int>(-span * 16));
}

}  // namespace talvoren
