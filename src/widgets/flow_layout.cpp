/*
 * Implements a wrapping layout in which arrange does all the work. setGeometry calls it with apply
 * true to move the items. heightForWidth calls it with apply false to measure only. The layout
 * owns its items in items_ and deletes them in the destructor. lastShown and gapBefore implement
 * setLastAtRowEnd by pushing the final visible item to its row's right end. Each setter calls
 * invalidate so the next layout pass recomputes.
 */
#include "widgets/flow_layout.h"

#include <QWidget>

#include <algorithm>

namespace talvoren {

FlowLayout::FlowLayout(QWidget* parent, int horizontalGap, int verticalGap)
    : QLayout(parent), horizontalGap_(horizontalGap), verticalGap_(verticalGap) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::setHorizontalGap(int gap) {
  horizontalGap_ = gap;
  invalidate();
}

void FlowLayout::setVerticalGap(int gap) {
  verticalGap_ = gap;
  invalidate();
}

void FlowLayout::setLastAtRowEnd(int gap) {
  lastGap_ = gap;
  invalidate();
}

void FlowLayout::addItem(QLayoutItem* item) {
  items_.append(item);
  invalidate();
}

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  QLayoutItem* item = items_.takeAt(index);
  invalidate();
  return item;
}

// The layout claims no extra space in either direction.
Qt::Orientations FlowLayout::expandingDirections() const { return {}; }

bool FlowLayout::hasHeightForWidth() const { return true; }

// A zero-height rect is enough, because arrange wraps on width only.
int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
  QSize size;
  // Width and height are maximised separately, so the minimum can combine one item's width with
  // another item's height.
  for (const QLayoutItem* item : items_)
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
  int width = 0;
  int height = 0;
  int shown = 0;
  const QLayoutItem* last = lastShown();
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize hint = item->sizeHint();
    // Gaps go only between shown items; the first visible item has none before it.
    width += hint.width() + (shown++ > 0 ? gapBefore(item, last) : 0);
    height = std::max(height, hint.height());
  }
  const QMargins m = contentsMargins();
  return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

const QLayoutItem* FlowLayout::lastShown() const {
  // A hidden last item leaves the others as they are.
  return items_.isEmpty() || items_.last()->isEmpty() ? nullptr : items_.last();
}

int FlowLayout::gapBefore(const QLayoutItem* item, const QLayoutItem* last) const {
  // With a horizontal gap of 8, a last gap of 24 puts 24 before the last item, and a last gap of 4
  // still puts 8.
  return item == last && lastGap_ >= 0 ? std::max(horizontalGap_, lastGap_) : horizontalGap_;
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.marginsRemoved(m);
  const int available = std::max(0, area.width());

  struct Placed {
    QLayoutItem* item;
    QSize size;
    int x;
  };
  QList<Placed> row;
  int rowTop = area.top();
  int rowHeight = 0;
  int x = area.left();
  bool anyRow = false;

  const QLayoutItem* last = lastShown();
  // Centres the finished row's items in its height.
  const auto closeRow = [&] {
    if (apply)
      for (const Placed& p : row)
        p.item->setGeometry(QRect(QPoint(p.x, rowTop + (rowHeight - p.size.height()) / 2), p.size));
    row.clear();
  };

  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    // Wider than the whole width: it gets the width, down to its minimum.
    QSize size = item->sizeHint().boundedTo(item->maximumSize()).expandedTo(item->minimumSize());
    if (size.width() > available) size.setWidth(std::max(available, item->minimumSize().width()));
    const int gap = gapBefore(item, last);
    // A row wraps only if it already holds an item, so an item too wide for the row still gets a
    // row of its own.
    if (!row.isEmpty() && x + gap + size.width() > area.left() + available) {
      closeRow();
      rowTop += rowHeight + verticalGap_;
      rowHeight = 0;
      x = area.left();
    } else if (!row.isEmpty()) {
      x += gap;
    }
    // If available is 300, area.left is 0 and the last item is 60 wide, its x becomes at least
    // 240, so it ends at 300 on whichever row it lands.
    if (item == last && lastGap_ >= 0) x = std::max(x, area.left() + available - size.width());
    row.append({item, size, x});
    x += size.width();
    rowHeight = std::max(rowHeight, size.height());
    anyRow = true;
  }
  closeRow();
  // With no shown items the height is the margins alone.
  const int used = anyRow ? rowTop + rowHeight - area.top() : 0;
  return used + m.top() + m.bottom();
}

}  // namespace talvoren
