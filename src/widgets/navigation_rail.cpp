/*
 * Implements the rail widget. It keeps the destinations and four indices (selected, focused,
 * hovered, pressed), and works out each destination's rectangle from the header's height, the
 * fixed spacings and the theme's label line height. Painting, hit testing, the size hint and the
 * accessible children all use that one layout. Clicks and keys change the indices through
 * activate() and moveFocus(), which repaint and send accessibility events. A factory, installed by
 * the first rail built, gives each rail a page-tab-list interface: the rail's own widget children
 * (the header) come first, then one painted child per destination, and events name destinations by
 * their child number there.
 */
#include "widgets/navigation_rail.h"

#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/accessible.h"
#include "widgets/accessible_child.h"

#include <QAccessibleWidget>

#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace talvoren {
namespace {
constexpr int kTopPadding = 16;
constexpr int kHeaderGap = 20;
constexpr int kItemSpacing = 12;
constexpr int kLabelGap = 4;
constexpr int kSidePadding = 8;

// One destination of the rail, a page tab; pressing it selects it.
class RailDestinationInterface : public PaintedChildInterface {
 public:
  RailDestinationInterface(NavigationRail* rail, int index) : PaintedChildInterface(rail), index_(index) {}

  // An interface keeps its index, so it can outlive its destination when setDestinations shortens
  // the list; it then reports itself invalid and answers with empty text, an empty rect and only
  // the base state.
  bool isValid() const override { return rail() && index_ < rail()->destinations().size(); }
  QAccessible::Role role() const override { return QAccessible::PageTab; }
  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    if (t == QAccessible::Name) return rail()->destinations().at(index_).label;
    // A screen reader does not read a page tab's selection: the page shown
    // says so itself.
    if (t == QAccessible::Description && rail()->selectedIndex() == index_) return S::a11yCurrentPage();
    return {};
  }
  QRect rect() const override { return isValid() ? onScreen(rail()->destinationRect(index_)) : QRect(); }
  QAccessible::State state() const override {
    QAccessible::State state = baseState();
    if (!isValid()) return state;
    state.selectable = true;
    state.selected = rail()->selectedIndex() == index_;
    // Focused only while the rail itself holds the focus, which matches focusChild() in the rail's
    // interface.
    state.focused = rail()->hasFocus() && rail()->focusedIndex() == index_;
    return state;
  }

 protected:
  // Goes through activate(), so an accessible press emits destinationSelected even for the
  // destination already selected, as a click does.
  void press() override { rail()->activate(index_); }
  void focus() override { rail()->setFocus(Qt::OtherFocusReason); }

 private:
  NavigationRail* rail() const { return static_cast<NavigationRail*>(owner()); }
  int index_;
};

// The rail: a list of page tabs after its header's widgets.
class RailInterface : public QAccessibleWidget {
 public:
  explicit RailInterface(NavigationRail* rail) : QAccessibleWidget(rail, QAccessible::PageTabList) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name && rail()->accessibleName().isEmpty()) return S::a11yRailName();
    return QAccessibleWidget::text(t);
  }
  // Header children come first, then the destinations: with one header child and four destinations
  // the count is 5, and destination 2 is child 3.
  int childCount() const override { return headerCount() + static_cast<int>(rail()->destinations().size()); }
  QAccessibleInterface* child(int index) const override {
    const int headers = headerCount();
    // Numbers below the header count belong to QAccessibleWidget's own children; the rest are
    // shifted down to destination indices.
    if (index < headers) return QAccessibleWidget::child(index);
    return destination(index - headers);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    // Maps a destination interface back to its index; any other child is looked up by the base
    // class.
    if (const std::optional<int> index = destinations_.keyOf(child)) return headerCount() + *index;
    return QAccessibleWidget::indexOfChild(child);
  }
  QAccessibleInterface* focusChild() const override {
    return rail()->hasFocus() ? destination(rail()->focusedIndex()) : nullptr;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    // The toolkit passes screen coordinates; destination rects are in rail coordinates, so the
    // point is mapped first. A point outside every destination falls through to the header.
    const QPoint local = rail()->mapFromGlobal(QPoint(x, y));
    for (int i = 0; i < rail()->destinations().size(); ++i)
      if (rail()->destinationRect(i).contains(local)) return destination(i);
    return QAccessibleWidget::childAt(x, y);
  }

  QAccessibleInterface* destination(int index) const {
    if (index < 0 || index >= rail()->destinations().size()) return nullptr;
    // Out-of-range indices give nullptr; otherwise destinations_ is asked for the interface under
    // `index`, with a lambda that creates one.
    return destinations_.get(index, [&] { return new RailDestinationInterface(rail(), index); });
  }

 private:
  NavigationRail* rail() const { return static_cast<NavigationRail*>(widget()); }
  int headerCount() const { return QAccessibleWidget::childCount(); }

  PaintedChildren<int> destinations_;
};

QAccessibleInterface* railFactory(const QString&, QObject* object) {
  // Returns nullptr for every other object, so it does not claim widgets it does not know.
  if (auto* rail = qobject_cast<NavigationRail*>(object)) return new RailInterface(rail);
  return nullptr;
}

// The child number of destination `index` in the rail's interface.
int childIndexOf(NavigationRail* rail, int index) {
  // Assumes the rail's interface came from railFactory; when there is none, the child number is
  // -1.
  auto* iface = static_cast<RailInterface*>(QAccessible::queryAccessibleInterface(rail));
  return iface ? iface->indexOfChild(iface->destination(index)) : -1;
}

}  // namespace

NavigationRail::NavigationRail(QWidget* parent) : QWidget(parent) {
  // A function-local static, so the factory is installed once per process, at the first rail's
  // construction.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(railFactory);
    return true;
  }();
  Q_UNUSED(factoryInstalled);
  // Tab focus only: a click selects a destination without moving the keyboard focus to the rail.
  setFocusPolicy(Qt::TabFocus);
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  // paintEvent fills the whole rect before drawing, so the toolkit need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // A theme change alters fonts and line heights, and with them the size hint, the header's place
  // and every destination rect.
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
  // Keeps the selection in range, and at 0 for an empty list (max(0, -1) is 0). For example,
  // selected 3 with a new list of two becomes 1. Hover and press are cleared because their indices
  // could now name other destinations.
  selected_ = std::clamp(selected_, 0, std::max(0, static_cast<int>(destinations_.size()) - 1));
  focused_ = selected_;
  hovered_ = pressed_ = -1;
  updateGeometry();
  update();
}

void NavigationRail::setHeader(QWidget* header) {
  // The old header is deleted later rather than now, since it may still be in the middle of
  // handling an event; header_ is a QPointer, so a header deleted elsewhere reads as none.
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
  // Invalid and unchanged indices are ignored, and no destinationSelected is emitted.
  if (index < 0 || index >= destinations_.size() || index == selected_) return;
  const int previous = selected_;
  selected_ = index;
  focused_ = index;
  update();
  announceSelection(previous);
}

void NavigationRail::activate(int index) {
  if (index < 0 || index >= destinations_.size()) return;
  const int previous = selected_;
  // Unlike setSelectedIndex, it always emits, but it announces only a real change of selection.
  selected_ = focused_ = index;
  update();
  if (previous != index) announceSelection(previous);
  emit destinationSelected(index);
}

void NavigationRail::moveFocus(int index) {
  // Arrow keys show the ring even when the focus arrived by a non-keyboard reason.
  keyboardFocus_ = true;
  focused_ = index;
  update();
  announceFocus();
}

void NavigationRail::announceFocus() {
  // Nothing is announced while another control has the keyboard, so a screen reader is never sent
  // to the rail from elsewhere.
  if (!hasFocus()) return;
  QAccessibleEvent event(this, QAccessible::Focus);
  event.setChild(childIndexOf(this, focused_));
  sendAccessibleEvent(event);
}

void NavigationRail::announceSelection(int previous) {
  QAccessible::State selected;
  selected.selected = true;
  // A selected-state change goes out for both the old and the new destination; the range check
  // skips an old index that no longer exists. Then SelectionAdd names the new one.
  for (int index : {previous, selected_}) {
    if (index < 0 || index >= destinations_.size()) continue;
    QAccessibleStateChangeEvent event(this, selected);
    event.setChild(childIndexOf(this, index));
    sendAccessibleEvent(event);
  }
  QAccessibleEvent event(this, QAccessible::SelectionAdd);
  event.setChild(childIndexOf(this, selected_));
  sendAccessibleEvent(event);
}

int NavigationRail::destinationsTop() const {
  // Example: a header 40 high gives 16 + 40 + 20 = 76.
  int top = kTopPadding;
  if (header_) top += header_->sizeHint().height() + kHeaderGap;
  return top;
}

int NavigationRail::destinationHeight() const {
  // The indicator, the gap and one label line: with a line height of 20 it is 32 + 4 + 20 = 56.
  return kIndicatorHeight + kLabelGap + AppTheme::instance().lineHeight(TextRole::railLabelSelected);
}

QRect NavigationRail::destinationRect(int index) const {
  // Each step is one destination plus the spacing: with a top of 76 and a height of 56,
  // destination 2 starts at 76 + 2 × 68 = 212. Every rect spans the rail's full width.
  const int top = destinationsTop() + index * (destinationHeight() + kItemSpacing);
  return {0, top, width(), destinationHeight()};
}

QRect NavigationRail::indicatorRect(int index) const {
  const QRect item = destinationRect(index);
  // Centred horizontally: a rail 88 wide puts the 56-wide indicator at x 16.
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
  // Bottom padding equals top padding. Example: four destinations, top 76, height 56 give 76 + 224
  // + 3 × 12 + 16 = 352.
  const int height = destinationsTop() + count * destinationHeight() + std::max(0, count - 1) * kItemSpacing + kTopPadding;
  return {width, height};
}

void NavigationRail::layOutHeader() {
  if (!header_) return;
  const QSize hint = header_->sizeHint();
  // The header is never wider than the rail less the side padding, so it may get less than its
  // hint; it is centred in the width left.
  const int w = std::min(hint.width(), width() - 2 * kSidePadding);
  header_->setGeometry((width() - w) / 2, kTopPadding, w, hint.height());
}

// Only the header needs placing here; destination rects are computed from width() whenever they
// are used.
void NavigationRail::resizeEvent(QResizeEvent*) { layOutHeader(); }

int NavigationRail::indexAt(const QPoint& point) const {
  for (int i = 0; i < destinations_.size(); ++i)
    if (destinationRect(i).contains(point)) return i;
  // Points in the spacing between destinations, or below the last one, give -1.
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
    // A radius of half the height makes the ends fully round.
    pill.addRoundedRect(indicator, kIndicatorHeight / 2.0, kIndicatorHeight / 2.0);
    if (selected) painter.fillPath(pill, theme.scheme.secondary);
    // Hover and press layers over the indicator area.
    if (i == pressed_ || i == hovered_) {
      QColor layer = theme.colors.ink;
      // When a destination is both pressed and hovered, the stronger pressed layer wins.
      layer.setAlphaF(i == pressed_ ? 0.12f : 0.08f);
      painter.fillPath(pill, layer);
    }
    // The ring is drawn 2 outside the indicator, with its radius grown by 2, so it stays
    // concentric with the pill.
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
    // The label box is inset by half the side padding on each side, sits under the indicator and
    // gap, and is elided to fit.
    const QRect label(kSidePadding / 2, item.top() + kIndicatorHeight + kLabelGap, width() - kSidePadding,
                      app.lineHeight(labelRole));
    const QString text = QFontMetrics(painter.font()).elidedText(destinations_[i].label, Qt::ElideRight, label.width());
    painter.drawText(label, Qt::AlignHCenter | Qt::AlignVCenter, text);
  }
}

void NavigationRail::mouseMoveEvent(QMouseEvent* event) {
  const int index = indexAt(event->position().toPoint());
  // The cursor and the repaint change only when the hovered destination does, not on every move.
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
  // A click counts only when the release lands on the destination that was pressed, so dragging
  // off cancels it; pressed_ is cleared either way.
  const bool hit = index >= 0 && index == pressed_;
  pressed_ = -1;
  update();
  if (hit) activate(index);
}

void NavigationRail::keyPressEvent(QKeyEvent* event) {
  const int count = static_cast<int>(destinations_.size());
  // An empty rail passes every key on to the base class.
  if (count == 0) return QWidget::keyPressEvent(event);
  // Tab and the arrows with a modifier are left to the window.
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
    return QWidget::keyPressEvent(event);
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
      // Wraps around: focused 0 of 4 gives (0 + 3) % 4 = 3.
      moveFocus((focused_ + count - 1) % count);
      return;
    case Qt::Key_Down:
    case Qt::Key_Right:
      // Wraps forward: focused 3 of 4 gives 0.
      moveFocus((focused_ + 1) % count);
      return;
    case Qt::Key_Home:
      moveFocus(0);
      return;
    case Qt::Key_End:
      moveFocus(count - 1);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // Activates the destination the keyboard is on, which need not be the one selected.
      activate(focused_);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void NavigationRail::focusInEvent(QFocusEvent* event) {
  // Only Tab and Backtab count as keyboard focus; focus given another way, as by an accessible
  // focus request, hides the ring until an arrow key is pressed.
  keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
  // The keyboard always enters the rail on the selected destination.
  focused_ = selected_;
  update();
  // After the toolkit's own word that the rail has the focus, which would
  // otherwise be the last: the destination is what is read.
  QTimer::singleShot(0, this, [this] { announceFocus(); });
}

// Repaints so that the focus ring disappears; focused_ is reset on the next focus-in.
void NavigationRail::focusOutEvent(QFocusEvent*) { update(); }

}  // namespace talvoren
