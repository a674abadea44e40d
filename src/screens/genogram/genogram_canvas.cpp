#include "screens/genogram/genogram_canvas.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPathStroker>

#include "app_strings.h"
#include "data/genogram/genogram_render.h"
#include "theme.h"

namespace talvoren {

// Fills the emotional curves' outlines from the canvas's store, stroking
// only a curve not drawn in the same place before; the pixels are those of
// the curve stroked with its pen.
class CurveCacheSink : public QPainterGenogramSink {
 public:
  CurveCacheSink(QPainter& painter, GenogramCanvas& canvas)
      : QPainterGenogramSink(painter), painter_(painter), canvas_(canvas) {}

  void quadCurve(QPointF from, QPointF control, QPointF to, const GenoStroke& stroke) override {
    const GenogramCanvas::CurveKey key{from.x(), from.y(), control.x(), control.y(), to.x(), to.y(), stroke.width};
    auto it = canvas_.outlines_.find(key);
    if (it == canvas_.outlines_.end()) {
      QPainterPath curve(from);
      curve.quadTo(control, to);
      // The stroker takes the pen's width, caps and joins, not its colour.
      QPainterPathStroker stroker(strokePen(stroke));
      it = canvas_.outlines_.emplace(key, GenogramCanvas::Outline{stroker.createStroke(curve), 0}).first;
    }
    it->second.paint = canvas_.paints_;
    painter_.setPen(Qt::NoPen);
    painter_.setBrush(QColor::fromRgba(stroke.color));
    painter_.drawPath(it->second.path);
  }

 private:
  QPainter& painter_;
  GenogramCanvas& canvas_;
};

GenogramCanvas::GenogramCanvas(const GenogramData& data, QWidget* parent) : QWidget(parent), data_(data) {
  setObjectName(QStringLiteral("genogramCanvas"));
  // Painted whole on every update; nothing behind it shows through.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void GenogramCanvas::setHighlights(std::optional<QString> selectedId, std::optional<QString> pendingId) {
  selectedId_ = std::move(selectedId);
  pendingId_ = std::move(pendingId);
  invalidate();
}

void GenogramCanvas::invalidate() {
  layerValid_ = false;
  update();
}

QRectF GenogramCanvas::touchArea(double x, double y) {
  return {x - kTouchHalfWidth, y - kTouchAbove, 2 * kTouchHalfWidth, kTouchHeight};
}

std::optional<QString> GenogramCanvas::personAt(QPointF point) const {
  for (auto it = data_.people.crbegin(); it != data_.people.crend(); ++it)
    if (touchArea(it->x, it->y).contains(point)) return it->id;
  return std::nullopt;
}

QRect GenogramCanvas::shownRect() const {
  const QWidget* port = parentWidget();
  if (!port) return rect();
  return QRect(-pos(), port->size()).intersected(rect());
}

void GenogramCanvas::paintEvent(QPaintEvent* event) {
  const QRect exposed = event->rect();
  if (!layerValid_ || !layerRect_.contains(exposed)) drawLayer(shownRect().united(exposed));
  QPainter painter(this);
  painter.setClipRect(exposed);
  painter.drawPixmap(layerRect_.topLeft(), layer_);
}

void GenogramCanvas::drawLayer(const QRect& area) {
  const qreal ratio = devicePixelRatioF();
  // The same buffer while the shown part keeps its size: a new one of many
  // megabytes each paint costs more than drawing into it.
  if (layer_.size() != area.size() * ratio || layer_.devicePixelRatio() != ratio) {
    layer_ = QPixmap(area.size() * ratio);
    layer_.setDevicePixelRatio(ratio);
  }
  layer_.fill(Qt::white);
  layerRect_ = area;
  layerValid_ = true;
  QPainter painter(&layer_);
  painter.translate(-area.topLeft());
  if (data_.people.isEmpty()) {
    // The canvas is white in both themes, so the hint takes the light
    // theme's muted ink rather than the one in force.
    const Theme light = buildTheme(Brightness::light);
    painter.setFont(AppTheme::instance().font(TextRole::bodyMedium));
    painter.setPen(light.scheme.onSurfaceVariant);
    painter.drawText(QRectF(rect()).adjusted(24, 0, -24, 0), Qt::AlignCenter | Qt::TextWordWrap, S::genoEmpty());
    return;
  }
  ++paints_;
  CurveCacheSink sink(painter, *this);
  paintGenogram(data_, sink, selectedId_, pendingId_);
  // Curves that moved or went are not kept.
  for (auto it = outlines_.begin(); it != outlines_.end();)
    it = it->second.paint == paints_ ? std::next(it) : outlines_.erase(it);
}

void GenogramCanvas::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->ignore();
    return;
  }
  pressedId_ = personAt(event->position());
  pressGlobal_ = event->globalPosition();
  lastGlobal_ = pressGlobal_;
  dragging_ = false;
  event->accept();
}

void GenogramCanvas::mouseMoveEvent(QMouseEvent* event) {
  if (!pressedId_ || !(event->buttons() & Qt::LeftButton)) return;
  const QPointF now = event->globalPosition();
  if (!dragging_) {
    if ((now - pressGlobal_).manhattanLength() <= kTapSlop) return;
    dragging_ = true;
  }
  // Screen positions, so that the canvas growing or scrolling under the
  // pointer does not count as movement.
  const QPointF delta = now - lastGlobal_;
  lastGlobal_ = now;
  if (dragEnabled_ && !delta.isNull()) emit personDragged(*pressedId_, delta);
}

void GenogramCanvas::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const std::optional<QString> id = std::exchange(pressedId_, std::nullopt);
  const bool wasDrag = std::exchange(dragging_, false);
  if (!id || wasDrag) return;
  emit personTapped(*id);
}

}  // namespace talvoren
