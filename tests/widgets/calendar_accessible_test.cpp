// The date picker as a screen reader gets it: each day read as its date,
// the grid named after its month, the month buttons named.

#include "widgets/calendar_accessible.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCalendarWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "texts/app_strings.h"
#include "texts/app_strings_access.h"
#include "support/event_wait.h"
#include "widgets/theme_fixture.h"

using namespace talvoren;
using talvoren::test::waitUntil;

namespace {

// Each make() call assigns a new window to window_, so the previous language case's window and
// picker are destroyed first.
class CalendarAccessibleTest : public talvoren::test::ThemedTest {
 protected:
  // The picker as the appointment dialog makes it, on 17 December 2026.
  QCalendarWidget* make(bool korean) {
    // The language is set before makeCalendarReadable runs, and the names checked later follow it.
    S::setKo(korean);
    window_ = std::make_unique<QWidget>();
    window_->resize(420, 360);
    auto* calendar = new QCalendarWidget(window_.get());
    calendar->setLocale(korean ? QLocale(QLocale::Korean, QLocale::SouthKorea)
                               : QLocale(QLocale::English, QLocale::UnitedStates));
    // The range begins on 17 December 2025, so DaysOutsideTheRangeAreUnavailable can check the
    // days on either side of that bound.
    calendar->setDateRange(QDate(2025, 12, 17), QDate(2029, 12, 16));
    // Selecting 17 December 2026 puts December 2026 on screen, and its grid begins on Sunday 29
    // November.
    calendar->setSelectedDate(QDate(2026, 12, 17));
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setGeometry(0, 0, 420, 360);
    makeCalendarReadable(calendar);
    window_->show();
    return calendar;
  }
  // Both lookups depend on the names QCalendarWidget gives its child widgets.
  static QTableView* grid(QCalendarWidget* calendar) {
    return calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
  }
  static QAccessibleInterface* gridInterface(QCalendarWidget* calendar) {
    return QAccessible::queryAccessibleInterface(grid(calendar));
  }
  // The names of the grid's day cells, in order.
  static QStringList dayNames(QCalendarWidget* calendar) {
    QAccessibleInterface* g = gridInterface(calendar);
    QStringList names;
    // Header cells are skipped by the role check, so only day cells are counted.
    for (int i = 0; i < g->childCount(); ++i)
      if (QAccessibleInterface* part = g->child(i); part && part->role() == QAccessible::Cell)
        names << part->text(QAccessible::Name);
    return names;
  }

  std::unique_ptr<QWidget> window_;
};

const struct LanguageCase {
  bool korean;
  const char* month;
  const char* nextMonth;
  const char* chosen;
  const char* previous;
  const char* next;
  const char* firstShown;  // the grid opens on the week before the 1st
  const char* afterRight;
  const char* afterPageDown;
} kLanguages[] = {
    {false, "December 2026", "January 2027", "Thursday, 17 December 2026", "Previous month", "Next month",
     "Sunday, 29 November 2026", "Friday, 18 December 2026", "Monday, 18 January 2027"},
    {true, "2026년 12월", "2027년 1월", "2026년 12월 17일 목요일", "이전 달", "다음 달", "2026년 11월 29일 일요일",
     "2026년 12월 18일 금요일", "2027년 1월 18일 월요일"},
};

TEST_F(CalendarAccessibleTest, EveryDayReadsAsItsDateAndTheMonthButtonsAreNamed) {
  for (const LanguageCase& c : kLanguages) {
    SCOPED_TRACE(c.korean ? "ko" : "en");
    QCalendarWidget* calendar = make(c.korean);
    QAccessibleInterface* g = gridInterface(calendar);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->role(), QAccessible::Table);
    EXPECT_EQ(g->text(QAccessible::Name), QString::fromUtf8(c.month));
    const QStringList names = dayNames(calendar);
    // Six rows of seven days.
    ASSERT_EQ(names.size(), 42);
    EXPECT_EQ(names.first(), QString::fromUtf8(c.firstShown));
    // Six whole weeks, one day after another.
    for (int i = 0; i < names.size(); ++i)
      EXPECT_EQ(names[i], SA::spokenDate(QDate(2026, 11, 29).addDays(i))) << i;
    EXPECT_TRUE(names.contains(QString::fromUtf8(c.chosen)));

    auto* previous = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_prevmonth"));
    auto* next = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_nextmonth"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(previous)->text(QAccessible::Name), QString::fromUtf8(c.previous));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(next)->text(QAccessible::Name), QString::fromUtf8(c.next));
    next->click();
    // The interface obtained before the click reports the new month's name.
    EXPECT_EQ(g->text(QAccessible::Name), QString::fromUtf8(c.nextMonth));
    // January 2027 begins on a Friday, so its grid starts on the Sunday before, 27 December 2026.
    EXPECT_EQ(dayNames(calendar).first(), SA::spokenDate(QDate(2026, 12, 27)));
  }
}

// The item view tells of each move by the number of the child the cursor is
// on; that child is the day reached, a new object for each day, selected.
TEST_F(CalendarAccessibleTest, TheDayTheKeysMoveToIsTheFocusedChildByItsOwnNumber) {
  for (const LanguageCase& c : kLanguages) {
    SCOPED_TRACE(c.korean ? "ko" : "en");
    QCalendarWidget* calendar = make(c.korean);
    // Key clicks reach the grid only if the window is active and the grid has focus, and waitUntil
    // allows for focus arriving through the event loop.
    QApplication::setActiveWindow(window_.get());
    grid(calendar)->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return grid(calendar)->hasFocus(); }));
    QAccessibleInterface* g = gridInterface(calendar);
    // The number the view gives its current cell: a header row and a header
    // column come first.
    auto current = [&] {
      const QModelIndex at = grid(calendar)->currentIndex();
      // For example, with 7 columns the cell in row 3, column 4 is child (3 + 1) × 8 + 4 + 1 = 37.
      return g->child((at.row() + 1) * (grid(calendar)->model()->columnCount() + 1) + at.column() + 1);
    };
    QList<QAccessibleInterface*> seen;
    // Key_unknown presses nothing, so the first pass checks the starting day; Right then reaches
    // Friday 18 December, and PageDown goes a month on to Monday 18 January 2027.
    for (const auto& [key, name] : {std::pair{Qt::Key_unknown, c.chosen}, std::pair{Qt::Key_Right, c.afterRight},
                                    std::pair{Qt::Key_PageDown, c.afterPageDown}}) {
      if (key != Qt::Key_unknown) QTest::keyClick(grid(calendar), key);
      QAccessibleInterface* day = current();
      ASSERT_NE(day, nullptr);
      EXPECT_EQ(day->text(QAccessible::Name), QString::fromUtf8(name));
      EXPECT_EQ(g->focusChild(), day);
      EXPECT_TRUE(day->state().selected);
      EXPECT_TRUE(day->state().focused);
      // No earlier day's interface may be returned again, so each day reached must have its own
      // object.
      EXPECT_FALSE(seen.contains(day));
      seen << day;
    }
  }
}

TEST_F(CalendarAccessibleTest, DaysOutsideTheRangeAreUnavailable) {
  QCalendarWidget* calendar = make(false);
  // Selecting 20 December 2025 shows December 2025, whose grid starts on Sunday 30 November.
  calendar->setSelectedDate(QDate(2025, 12, 20));
  QAccessibleInterface* g = gridInterface(calendar);
  int unavailable = 0;
  for (int i = 0; i < g->childCount(); ++i) {
    QAccessibleInterface* part = g->child(i);
    if (!part || part->role() != QAccessible::Cell) continue;
    // The 16th is the last day before the range and the 17th the first day in it, so these two
    // checks pin the edge of the range.
    const bool before = part->text(QAccessible::Name) == SA::spokenDate(QDate(2025, 12, 16));
    const bool first = part->text(QAccessible::Name) == SA::spokenDate(QDate(2025, 12, 17));
    if (before) EXPECT_TRUE(part->state().disabled);
    if (first) EXPECT_FALSE(part->state().disabled);
    // Every disabled cell is counted here, not just the 16th, so the total also checks that no day
    // in the range is disabled.
    unavailable += part->state().disabled ? 1 : 0;
  }
  // 30 November to 16 December.
  EXPECT_EQ(unavailable, 17);
}

}  // namespace
