// The toolkit's own controls in the theme, in both brightnesses: each part a
// counsellor has to see (a day number, a check box's edge, a scroll bar's
// or a slider's handle, a column title, the focus ring) stands out at least
// 3:1 from what lies under it, and lies on the theme's colour where there is
// one.

#include "theme/focus_ring.h"
#include "theme/theme.h"
#include "widgets/theme_fixture.h"

#include "support/event_wait.h"
#include "support/test_support.h"

#include <QAbstractItemModel>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QStyleOption>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>

#include <functional>
#include <map>

using namespace talvoren;
using talvoren::test::grabImage;

namespace {

double luminance(QRgb rgb) {
  auto channel = [](int value) {
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour most pixels of `area` have: what the part lies on.
QRgb dominant(const QImage& image, const QRect& area) {
  std::map<QRgb, int> counts;
  const QRect box = area.intersected(image.rect());
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) ++counts[image.pixel(x, y) | 0xFF000000];
  QRgb best = 0;
  int most = -1;
  for (const auto& [colour, count] : counts)
    if (count > most) best = colour, most = count;
  return best;
}

// The strongest contrast of any pixel of `area` against `under`.
double strongest(const QImage& image, const QRect& area, QRgb under) {
  double best = 1;
  const QRect box = area.intersected(image.rect());
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) best = std::max(best, contrast(image.pixel(x, y), under));
  return best;
}

QString hex(QRgb rgb) { return QColor(rgb).name(); }

// Where a part is, in the host's pixels, and the theme's colour that should
// lie under it (invalid: whatever the control lies on).
struct Probe {
  QRect area;
  QColor under;
  // Where to read what lies under the part; the area itself when empty.
  QRect underArea;
};

QRect inHost(QWidget* widget, const QRect& rect, QWidget* host) {
  return QRect(widget->mapTo(host, rect.topLeft()), rect.size());
}

// The calendar cell of a day of the shown month: day numbers 15 and up are
// looked for from the end, as the month before shows its last days first.
QRect calendarCell(QCalendarWidget* calendar, QWidget* host, int day) {
  auto* view = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
  QAbstractItemModel* model = view->model();
  QModelIndex found;
  for (int row = 1; row < model->rowCount(); ++row)
    for (int column = 0; column < model->columnCount(); ++column) {
      const QModelIndex index = model->index(row, column);
      if (model->data(index).toInt() != day) continue;
      if (!found.isValid() || day >= 15) found = index;
    }
  return inHost(view->viewport(), view->visualRect(found), host);
}

// A day of this month that is neither today nor chosen, on a weekday or at a weekend.
int otherDay(const QDate& today, int chosen, bool weekend) {
  for (int day = 8; day <= 21; ++day) {
    const QDate date(today.year(), today.month(), day);
    const bool isWeekend = date.dayOfWeek() >= Qt::Saturday;
    if (day != today.day() && day != chosen && isWeekend == weekend) return day;
  }
  return 0;
}

// What the style needs to place a slider's or a scroll bar's handle.
QStyleOptionSlider sliderOption(const QAbstractSlider* slider) {
  QStyleOptionSlider option;
  option.initFrom(slider);
  option.orientation = slider->orientation();
  option.minimum = slider->minimum();
  option.maximum = slider->maximum();
  option.sliderPosition = slider->sliderPosition();
  option.sliderValue = slider->value();
  option.pageStep = slider->pageStep();
  option.singleStep = slider->singleStep();
  option.subControls = QStyle::SC_All;
  return option;
}

struct ControlCase {
  const char* part;
  // Makes the control on the host (a dialog surface) and, once it is shown
  // and laid out, says where its part is.
  std::function<std::function<Probe()>(QWidget* host, const Theme& theme)> build;
};

QCalendarWidget* calendarOn(QWidget* host, const QDate& chosen) {
  auto* calendar = new QCalendarWidget(host);
  calendar->setGridVisible(false);
  calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  calendar->setSelectedDate(chosen);
  calendar->setGeometry(20, 20, 360, 300);
  return calendar;
}

QDate chosenDay() {
  const QDate today = QDate::currentDate();
  return QDate(today.year(), today.month(), today.day() == 10 ? 11 : 10);
}

std::function<Probe()> calendarDay(QWidget* host, const QColor& under, std::function<int()> day) {
  auto* calendar = calendarOn(host, chosenDay());
  return [=] { return Probe{calendarCell(calendar, host, day()), under, {}}; };
}

const ControlCase kCases[] = {
    {"date picker: a weekday",
     [](QWidget* host, const Theme& t) {
       return calendarDay(host, t.scheme.surface, [] { return otherDay(QDate::currentDate(), chosenDay().day(), false); });
     }},
    {"date picker: a weekend day",
     [](QWidget* host, const Theme& t) {
       return calendarDay(host, t.scheme.surface, [] { return otherDay(QDate::currentDate(), chosenDay().day(), true); });
     }},
    {"date picker: the chosen day",
     [](QWidget* host, const Theme& t) { return calendarDay(host, t.scheme.primary, [] { return chosenDay().day(); }); }},
    {"date picker: today",
     [](QWidget* host, const Theme& t) {
       return calendarDay(host, t.scheme.surface, [] { return QDate::currentDate().day(); });
     }},
    {"date picker: the month arrows",
     [](QWidget* host, const Theme& t) {
       auto* calendar = calendarOn(host, chosenDay());
       return [=] {
         auto* next = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_nextmonth"));
         return Probe{inHost(next, next->rect(), host), t.scheme.surface, {}};
       };
     }},
    {"check box: clear",
     [](QWidget* host, const Theme& t) {
       auto* box = new QCheckBox(QStringLiteral("Deceased"), host);
       box->setGeometry(20, 20, 200, 40);
       return [=] {
         QStyleOptionButton option;
         option.initFrom(box);
         const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
         return Probe{inHost(box, indicator, host), t.scheme.surfaceContainerHigh, {}};
       };
     }},
    {"check box: set",
     [](QWidget* host, const Theme& t) {
       auto* box = new QCheckBox(QStringLiteral("Deceased"), host);
       box->setChecked(true);
       box->setGeometry(20, 20, 200, 40);
       return [=] {
         QStyleOptionButton option;
         option.initFrom(box);
         const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
         // What lies under the filled box is the surface above it.
         const QRect above(indicator.left(), 0, indicator.width(), indicator.top() - 1);
         return Probe{inHost(box, indicator, host), t.scheme.surfaceContainerHigh, inHost(box, above, host)};
       };
     }},
    {"scroll bar: the handle",
     [](QWidget* host, const Theme& t) {
       auto* memo = new QPlainTextEdit(host);
       QStringList lines;
       for (int i = 0; i < 60; ++i) lines << QStringLiteral("line %1").arg(i);
       memo->setPlainText(lines.join(u'\n'));
       memo->setGeometry(20, 20, 300, 200);
       return [=] {
         QScrollBar* bar = memo->verticalScrollBar();
         const QStyleOptionSlider option = sliderOption(bar);
         const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
         // Under the handle: the field, as seen in the bar below the handle.
         const QRect below(0, bar->height() - 8, bar->width(), 8);
         return Probe{inHost(bar, handle, host), t.colors.fieldFill, inHost(bar, below, host)};
       };
     }},
    {"slider: the handle",
     [](QWidget* host, const Theme& t) {
       auto* slider = new QSlider(Qt::Horizontal, host);
       slider->setRange(0, 300);
       slider->setValue(150);
       slider->setGeometry(20, 20, 200, 30);
       return [=] {
         const QStyleOptionSlider option = sliderOption(slider);
         const QRect handle =
             slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
         // Under the handle: the surface, as seen just above the slider.
         return Probe{inHost(slider, handle, host), t.scheme.surfaceContainerHigh, QRect(20, 8, 200, 8)};
       };
     }},
    {"file dialog: a column's title",
     [](QWidget* host, const Theme&) {
       auto* dialog = new QFileDialog(host);
       dialog->setOption(QFileDialog::DontUseNativeDialog);
       dialog->setViewMode(QFileDialog::Detail);
       dialog->setWindowFlags(Qt::Widget);
       dialog->setGeometry(0, 0, 700, 460);
       return [=] {
         auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
         QHeaderView* header = details->header();
         const QRect title(header->sectionViewportPosition(1), 0, header->sectionSize(1), header->height());
         return Probe{inHost(header->viewport(), title, host), {}, {}};
       };
     }},
    {"focus ring: a filled button reached by Tab",
     [](QWidget* host, const Theme& t) {
       auto* before = new QPushButton(QStringLiteral("Cancel"), host);
       before->setGeometry(20, 20, 120, 44);
       auto* button = new QPushButton(QStringLiteral("Save"), host);
       AppTheme::setButtonKind(button, ButtonKind::filled);
       button->setGeometry(160, 20, 120, 44);
       return [=] {
         button->setFocus(Qt::TabFocusReason);
         talvoren::test::pumpEvents(50);
         // The band just outside the button, along its top edge.
         const QRect band(button->x() + 12, button->y() - FocusRing::kWidth - FocusRing::kGap, button->width() - 24,
                          FocusRing::kWidth + FocusRing::kGap);
         return Probe{band, t.scheme.surfaceContainerHigh, QRect(button->x() + 12, button->y() - 12, 40, 6)};
       };
     }},
};

class StockControls : public talvoren::test::ThemedTest, public ::testing::WithParamInterface<Brightness> {
 protected:
  void SetUp() override {
    ThemedTest::SetUp();
    AppTheme::instance().install(*qApp);
  }
};

TEST_P(StockControls, EachPartStandsOutFromWhatLiesUnderIt) {
  applyTheme(GetParam());
  const Theme& t = theme();
  for (const ControlCase& c : kCases) {
    QFrame host;
    AppTheme::setSurface(&host, Surface::dialog);
    host.resize(720, 480);
    const std::function<Probe()> where = c.build(&host, t);
    host.show();
    host.activateWindow();
    talvoren::test::pumpEvents(50);
    const Probe probe = where();
    ASSERT_FALSE(probe.area.isEmpty()) << c.part;
    const QImage image = grabImage(&host);
    const QRgb under = dominant(image, probe.underArea.isEmpty() ? probe.area : probe.underArea);
    // Within a few steps of the role: a selected cell is drawn a shade darker.
    if (probe.under.isValid())
      EXPECT_TRUE(std::abs(qRed(under) - probe.under.red()) <= 4 && std::abs(qGreen(under) - probe.under.green()) <= 4 &&
                  std::abs(qBlue(under) - probe.under.blue()) <= 4)
          << c.part << ": " << hex(under).toStdString() << " lies under it, not " << probe.under.name().toStdString();
    EXPECT_GE(strongest(image, probe.area, under), 3.0) << c.part << " on " << hex(under).toStdString();
  }
}

// The first day of the next month, as the grid's last rows show it.
QRect nextMonthsFirst(QCalendarWidget* calendar, QWidget* host) {
  auto* view = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
  QAbstractItemModel* model = view->model();
  for (int row = model->rowCount() - 1; row > 0; --row)
    for (int column = 0; column < model->columnCount(); ++column) {
      const QModelIndex index = model->index(row, column);
      if (model->data(index).toInt() == 1) return inHost(view->viewport(), view->visualRect(index), host);
    }
  return {};
}

TEST_P(StockControls, TheNeighbouringMonthsDaysAreMutedYetReadable) {
  applyTheme(GetParam());
  QFrame host;
  AppTheme::setSurface(&host, Surface::dialog);
  host.resize(720, 480);
  auto* calendar = calendarOn(&host, chosenDay());
  host.show();
  talvoren::test::pumpEvents(50);
  const QImage image = grabImage(&host);
  const QRgb under = theme().scheme.surface.rgb();
  const QRect neighbour = nextMonthsFirst(calendar, &host);
  ASSERT_FALSE(neighbour.isEmpty());
  const double muted = strongest(image, neighbour, under);
  const double weekday =
      strongest(image, calendarCell(calendar, &host, otherDay(QDate::currentDate(), chosenDay().day(), false)), under);
  EXPECT_GE(muted, 3.0);
  EXPECT_LT(muted, weekday * 0.7) << "the next month's day " << muted << " against this month's " << weekday;
}

INSTANTIATE_TEST_SUITE_P(BothThemes, StockControls, ::testing::Values(Brightness::light, Brightness::dark),
                         [](const ::testing::TestParamInfo<Brightness>& info) {
                           return std::string(info.param == Brightness::light ? "Light" : "Dark");
                         });

}  // namespace
