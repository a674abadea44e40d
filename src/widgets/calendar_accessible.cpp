#include "widgets/calendar_accessible.h"

#include <QAbstractItemModel>
#include <QAccessibleWidget>
#include <QCalendarWidget>
#include <QHash>
#include <QPointer>
#include <QTableView>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <optional>

#include "texts/app_strings.h"
#include "texts/app_strings_access.h"
#include "widgets/accessible.h"

namespace talvoren {

namespace {

// The calendar a grid belongs to.
QCalendarWidget* calendarOf(const QWidget* grid) {
  for (QWidget* w = grid ? grid->parentWidget() : nullptr; w; w = w->parentWidget())
    if (auto* calendar = qobject_cast<QCalendarWidget*>(w)) return calendar;
  return nullptr;
}

// Where the grid's model puts what: a row of weekday names above the days
// unless the header is off, a column of week numbers before them when shown.
struct GridLayout {
  int firstRow = 0;
  int firstColumn = 0;
};

GridLayout layoutOf(const QCalendarWidget* calendar) {
  return {calendar->horizontalHeaderFormat() == QCalendarWidget::NoHorizontalHeader ? 0 : 1,
          calendar->verticalHeaderFormat() == QCalendarWidget::ISOWeekNumbers ? 1 : 0};
}

// The day of a cell of the model: the grid shows six weeks from before the
// first of the shown month, whose "1" stands in the first two weeks.
QDate dateOfCell(const QTableView* grid, const QCalendarWidget* calendar, int row, int column) {
  const QAbstractItemModel* model = grid->model();
  const GridLayout at = layoutOf(calendar);
  if (row < at.firstRow || column < at.firstColumn || row >= model->rowCount() || column >= model->columnCount())
    return {};
  const int days = model->columnCount() - at.firstColumn;
  for (int r = at.firstRow; r < std::min(at.firstRow + 2, model->rowCount()); ++r)
    for (int c = at.firstColumn; c < model->columnCount(); ++c) {
      if (model->data(model->index(r, c)).toInt() != 1) continue;
      const int firstAt = (r - at.firstRow) * days + (c - at.firstColumn);
      const int cellAt = (row - at.firstRow) * days + (column - at.firstColumn);
      return QDate(calendar->yearShown(), calendar->monthShown(), 1).addDays(cellAt - firstAt);
    }
  return {};
}

class CalendarGridAccessible;

// One slot of the grid as the item view numbers its children: a header slot
// of the view (hidden, empty), a weekday name, a week number or a day. A
// day's object belongs to its date, so that the reader meets a new object
// on every day, also when the month changes under the same cell.
class CalendarPart : public QAccessibleInterface {
 public:
  CalendarPart(QTableView* grid, int slot, QDate date) : grid_(grid), slot_(slot), date_(date) {}

  bool isValid() const override { return grid_ && calendarOf(grid_) && cell().has_value(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return grid_ ? grid_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return grid_ ? QAccessible::queryAccessibleInterface(grid_.data()) : nullptr;
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }

  QAccessible::Role role() const override {
    const auto at = cell();
    if (!at) return QAccessible::NoRole;
    if (date_.isValid()) return QAccessible::Cell;
    return at->row < layout().firstRow ? QAccessible::ColumnHeader : QAccessible::RowHeader;
  }

  QString text(QAccessible::Text t) const override {
    const auto at = cell();
    if (!at || t != QAccessible::Name || at->row < 0 || at->column < 0) return {};
    if (date_.isValid()) return SA::spokenDate(date_);
    const QCalendarWidget* calendar = calendarOf(grid_);
    if (at->row < layout().firstRow) {
      const int weekday = (calendar->firstDayOfWeek() - 1 + at->column - layout().firstColumn) % 7 + 1;
      return calendar->locale().dayName(weekday, QLocale::LongFormat);
    }
    return grid_->model()->data(grid_->model()->index(at->row, at->column)).toString();
  }
  void setText(QAccessible::Text, const QString&) override {}

  QRect rect() const override {
    const auto at = cell();
    if (!at || at->row < 0 || at->column < 0) return {};
    const QRect local = grid_->visualRect(grid_->model()->index(at->row, at->column));
    return QRect(grid_->viewport()->mapToGlobal(local.topLeft()), local.size());
  }

  QAccessible::State state() const override {
    QAccessible::State s;
    const auto at = cell();
    if (!at) {
      s.invalid = true;
      return s;
    }
    if (!grid_->isVisible() || at->row < 0 || at->column < 0) s.invisible = true;
    if (!date_.isValid()) {
      s.readOnly = true;
      return s;
    }
    const QCalendarWidget* calendar = calendarOf(grid_);
    if (date_ < calendar->minimumDate() || date_ > calendar->maximumDate()) {
      s.disabled = true;
      return s;
    }
    s.focusable = true;
    s.selectable = true;
    s.selected = date_ == calendar->selectedDate();
    s.focused = s.selected && grid_->hasFocus();
    return s;
  }

 private:
  struct Cell {
    int row;  // of the model; -1 for the view's own header slots
    int column;
  };
  GridLayout layout() const { return layoutOf(calendarOf(grid_)); }
  // Where this part stands now; none once the slot or the day is gone.
  std::optional<Cell> cell() const {
    if (!grid_ || !grid_->model()) return std::nullopt;
    const int columns = grid_->model()->columnCount() + 1;
    if (slot_ >= (grid_->model()->rowCount() + 1) * columns) return std::nullopt;
    const Cell at{slot_ / columns - 1, slot_ % columns - 1};
    if (date_.isValid() && dateOfCell(grid_, calendarOf(grid_), at.row, at.column) != date_) return std::nullopt;
    return at;
  }

  QPointer<QTableView> grid_;
  int slot_;
  QDate date_;
};

// The grid of days. Its children are numbered as the item view numbers them
// in the focus events it raises (a header row and a header column first),
// so that each event names the day the cursor is on.
class CalendarGridAccessible : public QAccessibleWidget {
 public:
  explicit CalendarGridAccessible(QTableView* grid) : QAccessibleWidget(grid, QAccessible::Table) {}
  ~CalendarGridAccessible() override {
    for (const QAccessible::Id id : std::as_const(parts_)) QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override {
    const QAbstractItemModel* model = grid()->model();
    return model ? (model->rowCount() + 1) * (model->columnCount() + 1) : 0;
  }

  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount() || !calendarOf(grid())) return nullptr;
    const int columns = grid()->model()->columnCount() + 1;
    const QDate date = dateOfCell(grid(), calendarOf(grid()), index / columns - 1, index % columns - 1);
    // Days by their date, the other slots by their place.
    const qint64 key = date.isValid() ? date.toJulianDay() * 2 : qint64(index) * 2 + 1;
    if (const auto it = parts_.constFind(key); it != parts_.constEnd()) {
      QAccessibleInterface* kept = QAccessible::accessibleInterface(*it);
      if (kept && kept->isValid()) return kept;
      QAccessible::deleteAccessibleInterface(*it);
      parts_.remove(key);
    }
    auto* made = new CalendarPart(grid(), index, date);
    parts_.insert(key, QAccessible::registerAccessibleInterface(made));
    return made;
  }

  int indexOfChild(const QAccessibleInterface* part) const override {
    for (int i = 0; i < childCount(); ++i)
      if (child(i) == part) return i;
    return -1;
  }

  QAccessibleInterface* focusChild() const override {
    const QCalendarWidget* calendar = calendarOf(grid());
    if (!calendar || !grid()->hasFocus()) return nullptr;
    const QModelIndex current = grid()->currentIndex();
    if (!current.isValid()) return nullptr;
    return child((current.row() + 1) * (grid()->model()->columnCount() + 1) + current.column() + 1);
  }

  QString text(QAccessible::Text t) const override {
    const QCalendarWidget* calendar = calendarOf(grid());
    if (t != QAccessible::Name || !calendar) return QAccessibleWidget::text(t);
    const QDate first(calendar->yearShown(), calendar->monthShown(), 1);
    return calendar->locale().toString(first, S::ko() ? QStringLiteral("yyyy년 M월") : QStringLiteral("MMMM yyyy"));
  }

 private:
  QTableView* grid() const { return static_cast<QTableView*>(widget()); }

  mutable QHash<qint64, QAccessible::Id> parts_;
};

QAccessibleInterface* makeCalendarAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String("QCalendarView") || !object || !object->isWidgetType()) return nullptr;
  auto* grid = qobject_cast<QTableView*>(object);
  if (!grid || !calendarOf(grid)) return nullptr;
  return new CalendarGridAccessible(grid);
}

}  // namespace

void makeCalendarReadable(QCalendarWidget* calendar) {
  static const bool installed = [] {
    QAccessible::installFactory(&makeCalendarAccessible);
    return true;
  }();
  (void)installed;
  if (auto* previous = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_prevmonth")))
    setIconButtonText(previous, SA::previousMonth());
  if (auto* next = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_nextmonth")))
    setIconButtonText(next, SA::nextMonth());
  // An interface made before the factory was in place goes; the next question makes the grid's.
  if (auto* grid = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"))) {
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(grid);
    if (made && !dynamic_cast<CalendarGridAccessible*>(made))
      QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
  }
}

}  // namespace talvoren
