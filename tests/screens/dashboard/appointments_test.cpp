/*
 * Checks the dashboard's appointment helpers with Europe/Berlin as the local zone.
 * appointmentWindow gives the range that upcomingAppointments filters by, and appointmentLabel
 * formats an appointment relative to now. The case table pins the window's edges and the labels
 * around both daylight-saving changes of 2026, so counting days in fixed 24-hour steps would break
 * them. The fixture sets English strings before each test and holds the zone for the test's
 * lifetime.
 */
#include "screens/dashboard/appointments.h"

#include <gtest/gtest.h>

#include <ctime>

#include "screens/dashboard/time_zone_scope.h"
#include "texts/app_strings.h"

using namespace talvoren;
using talvoren::test::TimeZoneScope;

namespace {

// A wall-clock time in the zone in force; hour and minute default to midnight.
QDateTime at(int y, int mo, int d, int h = 0, int mi = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi)); }

// A minimal active client whose id doubles as its name; nullopt means no appointment is set.
ClientRow client(const QString& id, std::optional<QDateTime> appointment) {
  ClientRow row;
  row.id = id;
  row.realName = id;
  row.status = QStringLiteral("active");
  row.nextAppointmentAt = appointment;
  return row;
}

// listed says whether upcomingAppointments keeps the appointment; label is appointmentLabel's
// expected English text.
struct Case {
  const char* name;
  int now[5];  // y, m, d, h, min
  int appointment[5];
  bool listed;
  const char* label;
};

// Local times in Berlin, whose clocks go forward on 29 March 2026 (a 23-hour
// day) and back on 25 October 2026 (a 25-hour day).
const Case kCases[] = {
    {"midnight today", {2026, 6, 10, 14, 0}, {2026, 6, 10, 0, 0}, true, "Today"},
    {"earlier today", {2026, 6, 10, 14, 0}, {2026, 6, 10, 8, 5}, true, "Today 08:05"},
    {"yesterday's last minute", {2026, 6, 10, 14, 0}, {2026, 6, 9, 23, 59}, false, "06.09 23:59"},
    {"midnight tomorrow", {2026, 6, 10, 14, 0}, {2026, 6, 11, 0, 0}, true, "Tomorrow"},
    {"09:30 in three days", {2026, 6, 10, 14, 0}, {2026, 6, 13, 9, 30}, true, "06.13 09:30"},
    {"last minute of the sixth day on", {2026, 6, 10, 14, 0}, {2026, 6, 16, 23, 59}, true, "06.16 23:59"},
    {"the end instant", {2026, 6, 10, 14, 0}, {2026, 6, 17, 0, 0}, false, "06.17"},
    // The 23-hour day itself: midnight tomorrow is 23 hours away.
    {"spring day: midnight tomorrow", {2026, 3, 29, 12, 0}, {2026, 3, 30, 0, 0}, true, "Tomorrow"},
    {"spring day: just after the skipped hour", {2026, 3, 29, 12, 0}, {2026, 3, 29, 3, 30}, true, "Today 03:30"},
    {"spring day: seven days on, after midnight", {2026, 3, 29, 12, 0}, {2026, 4, 5, 0, 30}, false, "04.05 00:30"},
    {"spring day: the sixth day on, late", {2026, 3, 29, 12, 0}, {2026, 4, 4, 23, 30}, true, "04.04 23:30"},
    // The day before: the window spans 167 hours, and two days on is 47 hours away.
    {"before spring: two days on", {2026, 3, 28, 10, 0}, {2026, 3, 30, 0, 0}, true, "03.30"},
    {"before spring: seven days on, after midnight", {2026, 3, 28, 10, 0}, {2026, 4, 4, 0, 30}, false, "04.04 00:30"},
    // The 25-hour day: the window spans 169 hours.
    {"autumn day: midnight tomorrow", {2026, 10, 25, 12, 0}, {2026, 10, 26, 0, 0}, true, "Tomorrow"},
    {"autumn day: the sixth day on, late", {2026, 10, 25, 12, 0}, {2026, 10, 31, 23, 30}, true, "10.31 23:30"},
    {"autumn day: the end instant", {2026, 10, 25, 12, 0}, {2026, 11, 1, 0, 0}, false, "11.01"},
};

// The TimeZoneScope member is built before SetUp and destroyed after the test, so each test runs
// in Berlin time.
class Appointments : public ::testing::Test {
 protected:
  // Labels are compared with English text, so each test starts with Korean off.
  void SetUp() override { S::setKo(false); }
  TimeZoneScope berlin{"Europe/Berlin"};
};

}  // namespace

TEST_F(Appointments, TheWindowAndTheDayLabelCountCalendarDays) {
  // The zone is really in force: the spring day has 23 hours.
  ASSERT_EQ(at(2026, 3, 29).secsTo(at(2026, 3, 30)), 23 * 3600);
  // The autumn day confirms the 25-hour day as well.
  ASSERT_EQ(at(2026, 10, 25).secsTo(at(2026, 10, 26)), 25 * 3600);
  // Listing and label are checked separately. Example: 06.17 00:00 is seven days after today's
  // midnight and is not listed, while 06.16 23:59 is; yesterday 23:59 falls before today's
  // midnight and is dropped.
  for (const Case& c : kCases) {
    const QDateTime now = at(c.now[0], c.now[1], c.now[2], c.now[3], c.now[4]);
    const QDateTime appointment =
        at(c.appointment[0], c.appointment[1], c.appointment[2], c.appointment[3], c.appointment[4]);
    const std::vector<ClientRow> listed = upcomingAppointments({client(QStringLiteral("a"), appointment)}, now);
    EXPECT_EQ(listed.size() == 1, c.listed) << c.name;
    // The expected labels show "Today" or "Tomorrow" alone at midnight and with HH:mm otherwise;
    // other days read MM.dd, plus HH:mm when not at midnight.
    EXPECT_EQ(appointmentLabel(appointment, now), QString::fromLatin1(c.label)) << c.name;
  }
}

TEST_F(Appointments, TheWindowRunsFromMidnightToMidnightSevenDaysOn) {
  // On 28 March the window runs from that midnight to 4 April's; the spring change inside it makes
  // 7 * 24 - 1 = 167 hours.
  const AppointmentWindow w = appointmentWindow(at(2026, 3, 28, 10, 0));
  EXPECT_EQ(w.start, at(2026, 3, 28));
  EXPECT_EQ(w.end, at(2026, 4, 4));
  EXPECT_EQ(w.start.secsTo(w.end), 7 * 24 * 3600 - 3600);
}

TEST_F(Appointments, UpcomingClientsComeEarliestFirstAndOthersAreLeftOut) {
  const QDateTime now = at(2026, 6, 10, 14, 0);
  // past (06.01) lies before the window, far (07.01) after it, and none has no appointment; tieA
  // and tieB share a time and are expected in their input order.
  const std::vector<ClientRow> clients = {
      client(QStringLiteral("later"), at(2026, 6, 12, 9, 0)), client(QStringLiteral("none"), std::nullopt),
      client(QStringLiteral("tieA"), at(2026, 6, 11, 10, 0)), client(QStringLiteral("past"), at(2026, 6, 1, 10, 0)),
      client(QStringLiteral("first"), at(2026, 6, 10, 9, 0)), client(QStringLiteral("tieB"), at(2026, 6, 11, 10, 0)),
      client(QStringLiteral("far"), at(2026, 7, 1, 10, 0)),
  };
  QStringList ids;
  for (const ClientRow& row : upcomingAppointments(clients, now)) ids << row.id;
  EXPECT_EQ(ids, (QStringList{"first", "tieA", "tieB", "later"}));
}

TEST_F(Appointments, KoreanLabels) {
  S::setKo(true);
  const QDateTime now = at(2026, 6, 10, 14, 0);
  EXPECT_EQ(appointmentLabel(at(2026, 6, 10, 16, 0), now), QStringLiteral("오늘 16:00"));
  EXPECT_EQ(appointmentLabel(at(2026, 6, 11), now), QStringLiteral("내일"));
  // Switched back here too, although SetUp resets it for the next test.
  S::setKo(false);
}
