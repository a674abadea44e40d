#include "screens/genogram/genogram_canvas.h"

#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPathStroker>

#include "data/genogram/genogram_render.h"
#include "screens/genogram/genogram_edits.h"
#include "texts/app_strings.h"
#include "theme/focus_ring.h"
#include "theme/theme.h"
#include "widgets/accessible.h"
#include "widgets/accessible_child.h"

namespace talvoren {
namespace {

// One person of the canvas: pressing it taps it (edits it, or picks it in
// connect mode), as Enter does.
class PersonInterface : public PaintedChildInterface {
 public:
  PersonInterface(GenogramCanvas* canvas, QString id) : PaintedChildInterface(canvas), id_(std::move(id)) {}

  bool isValid() const override { return canvas() && canvas()->document().personById(id_); }
  QAccessible::Role role() const override { return QAccessible::Button; }
  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    if (t == QAccessible::Name) return genogramEndName(canvas()->document(), id_);
    if (t == QAccessible::Description) return genogramPersonDetails(canvas()->document(), id_);
    return {};
  }
  QRect rect() const override {
    const GenoPerson* person = isValid() ? canvas()->document().personById(id_) : nullptr;
    return person ? onScreen(GenogramCanvas::touchArea(person->x, person->y).toAlignedRect()) : QRect();
  }
  QAccessible::State state() const override {
    QAccessible::State state = baseState();
    if (!isValid()) return state;
    state.movable = true;
    state.focused = canvas()->hasFocus() && canvas()->focusedId() == id_;
    return state;
  }
  QStringList keyBindingsForAction(const QString& name) const override {
    if (name == pressAction()) return {QStringLiteral("Return")};
    return {};
  }

 protected:
  void press() override {
    canvas()->setFocusedId(id_);
    emit canvas()->personTapped(id_);
  }
  void focus() override {
    canvas()->setFocusedId(id_);
    canvas()->setFocus(Qt::OtherFocusReason);
  }

 private:
  GenogramCanvas* canvas() const { return static_cast<GenogramCanvas*>(owner()); }
  QString id_;
};

// The canvas: a drawing whose persons are its children, in list order.
class CanvasInterface : public QAccessibleWidget {
 public:
  explicit CanvasInterface(GenogramCanvas* canvas) : QAccessibleWidget(canvas, QAccessible::Canvas) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return S::a11yGenogramCanvas();
    if (t == QAccessible::Description)
      return canvas()->document().people.isEmpty() ? S::genoEmpty() : S::a11yGenogramKeys();
    return QAccessibleWidget::text(t);
  }
  int childCount() const override { return static_cast<int>(canvas()->document().people.size()); }
  QAccessibleInterface* child(int index) const override {
    const auto& people = canvas()->document().people;
    if (index < 0 || index >= people.size()) return nullptr;
    return person(people[index].id);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    const std::optional<QString> id = persons_.keyOf(child);
    const auto& people = canvas()->document().people;
    for (int i = 0; id && i < people.size(); ++i)
      if (people[i].id == *id) return i;
    return -1;
  }
  QAccessibleInterface* focusChild() const override {
    const std::optional<QString> id = canvas()->focusedId();
    return canvas()->hasFocus() && id ? person(*id) : nullptr;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const std::optional<QString> id = canvas()->personAt(canvas()->mapFromGlobal(QPoint(x, y)));
    return id ? person(*id) : nullptr;
  }

 private:
  GenogramCanvas* canvas() const { return static_cast<GenogramCanvas*>(widget()); }
  QAccessibleInterface* person(const QString& id) const {
    return persons_.get(id, [&] { return new PersonInterface(canvas(), id); });
  }

  PaintedChildren<QString> persons_;
};

QAccessibleInterface* canvasFactory(const QString&, QObject* object) {
  if (auto* canvas = qobject_cast<GenogramCanvas*>(object)) return new CanvasInterface(canvas);
  return nullptr;
}

}  // namespace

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
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(canvasFactory);
    return true;
  }();
  Q_UNUSED(factoryInstalled);
  setObjectName(QStringLiteral("genogramCanvas"));
  setFocusPolicy(Qt::StrongFocus);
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
  // Over the layer, not in it: the ring comes and goes with the focus alone.
  if (hasFocus() && keyboardFocus_) paintFocusRing(painter);
}

void GenogramCanvas::paintFocusRing(QPainter& painter) {
  const Theme& theme = AppTheme::instance().theme();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(QPen(theme.scheme.primary, FocusRing::kWidth));
  painter.setBrush(Qt::NoBrush);
  const int index = focusedIndex();
  if (index < 0) {
    // Nobody to stand on: the shown part of the canvas itself is ringed.
    painter.drawRect(QRectF(shownRect()).adjusted(1, 1, -1, -1));
    return;
  }
  const GenoPerson& person = data_.people[index];
  painter.drawRoundedRect(touchArea(person.x, person.y).adjusted(-FocusRing::kGap, -FocusRing::kGap,
                                                                  FocusRing::kGap, FocusRing::kGap),
                          6, 6);
}

int GenogramCanvas::indexOf(const std::optional<QString>& id) const {
  if (!id) return -1;
  for (int i = 0; i < data_.people.size(); ++i)
    if (data_.people[i].id == *id) return i;
  return -1;
}

int GenogramCanvas::focusedIndex() const { return indexOf(focusedId_); }

std::optional<QString> GenogramCanvas::focusedId() const {
  return focusedIndex() >= 0 ? focusedId_ : std::nullopt;
}

void GenogramCanvas::setFocusedId(const QString& id) {
  if (const int index = indexOf(id); index >= 0) focusIndex(index);
}

void GenogramCanvas::focusIndex(int index) {
  if (index < 0 || index >= data_.people.size()) {
    focusedId_.reset();
    update();
    return;
  }
  const GenoPerson& person = data_.people[index];
  focusedId_ = person.id;
  update();
  // The canvas sits in a viewport of a scroll area: the person comes into view.
  if (auto* area = parentWidget() ? qobject_cast<QScrollArea*>(parentWidget()->parentWidget()) : nullptr)
    area->ensureVisible(static_cast<int>(person.x), static_cast<int>(person.y), 60, 60);
  if (hasFocus()) {
    QAccessibleEvent event(this, QAccessible::Focus);
    event.setChild(index);
    sendAccessibleEvent(event);
  }
}

void GenogramCanvas::focusInEvent(QFocusEvent* event) {
  keyboardFocus_ = event->reason() != Qt::MouseFocusReason;
  // Tab comes in at the first person, Shift+Tab at the last; a click or a
  // dialog closing keeps the one the keyboard was on, else the selected one.
  const int count = static_cast<int>(data_.people.size());
  int start = count > 0 ? 0 : -1;
  if (event->reason() == Qt::BacktabFocusReason)
    start = count - 1;
  else if (event->reason() != Qt::TabFocusReason && focusedIndex() >= 0)
    start = focusedIndex();
  else if (event->reason() != Qt::TabFocusReason && indexOf(selectedId_) >= 0)
    start = indexOf(selectedId_);
  focusIndex(start);
  QWidget::focusInEvent(event);
}

void GenogramCanvas::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

bool GenogramCanvas::focusNextPrevChild(bool next) {
  // Tab walks the persons first; past the last (or before the first) it
  // leaves the canvas as it would any control.
  const int index = focusedIndex();
  const int target = index < 0 ? (next ? 0 : static_cast<int>(data_.people.size()) - 1) : index + (next ? 1 : -1);
  if (hasFocus() && target >= 0 && target < data_.people.size()) {
    keyboardFocus_ = true;
    focusIndex(target);
    return true;
  }
  return QWidget::focusNextPrevChild(next);
}

void GenogramCanvas::keyPressEvent(QKeyEvent* event) {
  const int index = focusedIndex();
  if (index < 0 || (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    QWidget::keyPressEvent(event);
    return;
  }
  keyboardFocus_ = true;
  const QString id = data_.people[index].id;
  const double step = (event->modifiers() & Qt::ShiftModifier) ? kFineKeyStep : kKeyStep;
  QPointF delta;
  switch (event->key()) {
    case Qt::Key_Left:
      delta = {-step, 0};
      break;
    case Qt::Key_Right:
      delta = {step, 0};
      break;
    case Qt::Key_Up:
      delta = {0, -step};
      break;
    case Qt::Key_Down:
      delta = {0, step};
      break;
    case Qt::Key_Home:
      focusIndex(0);
      return;
    case Qt::Key_End:
      focusIndex(static_cast<int>(data_.people.size()) - 1);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      emit personTapped(id);
      return;
    case Qt::Key_Delete:
    case Qt::Key_Backspace: {
      emit personDeleteRequested(id);
      // The keyboard stays on the person now in its place, or the one before.
      if (!data_.personById(id)) focusIndex(std::min(index, static_cast<int>(data_.people.size()) - 1));
      return;
    }
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  if (!dragEnabled_) return;  // connect mode moves nobody, as with the mouse
  emit personDragged(id, delta);
  focusIndex(focusedIndex());  // the moved person stays in view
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
  keyboardFocus_ = false;
  if (pressedId_) focusedId_ = pressedId_;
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
