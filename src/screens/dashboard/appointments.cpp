/*
 * Puts each appointment on local calendar days. The window is built from now's local date, the
 * list keeps clients whose next appointment falls inside it, sorted earliest first, and the label
 * names the day from the calendar-day offset between the two local dates.
 */
#include "screens/dashboard/appointments.h"

#include <algorithm>

#include "texts/app_strings.h"

namespace talvoren {

namespace {

// The first instant of a local day. On a day whose midnight the clocks skip,
// Qt moves the time forward to the first one that exists.
QDateTime localMidnight(const QDate& day) { return QDateTime(day, QTime(0, 0), Qt::LocalTime); }

}  // namespace

AppointmentWindow appointmentWindow(const QDateTime& now) {
  // The day comes from now in local time, whatever zone now itself carries.
  const QDate today = now.toLocalTime().date();
  return {localMidnight(today), localMidnight(today.addDays(7))};
}

std::vector<ClientRow> upcomingAppointments(const std::vector<ClientRow>& clients, const QDateTime& now) {
  const AppointmentWindow window = appointmentWindow(now);
  std::vector<ClientRow> upcoming;
  for (const ClientRow& client : clients) {
    // Clients with no next appointment or an invalid one are left out, so the sort below can
    // dereference every time it sees.
    if (!client.nextAppointmentAt || !client.nextAppointmentAt->isValid()) continue;
    const QDateTime& at = *client.nextAppointmentAt;
    // The window's start is included and its end excluded.
    if (at >= window.start && at < window.end) upcoming.push_back(client);
  }
  // stable_sort keeps the input order for clients booked at the same instant.
  std::stable_sort(upcoming.begin(), upcoming.end(),
                   [](const ClientRow& a, const ClientRow& b) { return *a.nextAppointmentAt < *b.nextAppointmentAt; });
  return upcoming;
}

qint64 appointmentDayOffset(const QDateTime& at, const QDateTime& now) {
  // daysTo counts calendar dates, not 24-hour spans: an appointment at 00:30 tomorrow, seen at
  // 23:50 today, gives 1. Past days give negative values.
  return now.toLocalTime().date().daysTo(at.toLocalTime().date());
}

QString appointmentLabel(const QDateTime& at, const QDateTime& now) {
  const QDateTime local = at.toLocalTime();
  const qint64 days = appointmentDayOffset(at, now);
  QString label = days == 0 ? S::today() : days == 1 ? S::apptTomorrow() : local.toString(QStringLiteral("MM.dd"));
  // The time is added only when the hour or the minute is non-zero: 14:05 tomorrow reads as the
  // tomorrow text followed by " 14:05", and 00:00 shows the day alone.
  if (local.time().hour() != 0 || local.time().minute() != 0) label += u' ' + local.toString(QStringLiteral("HH:mm"));
  return label;
}

}  // namespace talvoren
