#pragma once

// Which clients the Dashboard lists as coming up, and how each appointment's
// day reads. Days are calendar days of local time: the window runs from
// today's local midnight to the local midnight seven days on, and an
// appointment tomorrow reads "Tomorrow" also on a day the clocks change
// (when a day is 23 or 25 hours long).

#include <QDateTime>
#include <QString>
#include <vector>

#include "data/workspace/library_dao.h"

namespace talvoren {

struct AppointmentWindow {
  QDateTime start;  // today's local midnight, included
  QDateTime end;    // the local midnight seven days later, excluded
};

AppointmentWindow appointmentWindow(const QDateTime& now);

// The clients whose next appointment lies in the window of `now`, earliest
// first; clients at the same time keep their list order.
std::vector<ClientRow> upcomingAppointments(const std::vector<ClientRow>& clients, const QDateTime& now);

// Calendar days from the local date of `now` to that of `at`.
qint64 appointmentDayOffset(const QDateTime& at, const QDateTime& now);

// "Today", "Tomorrow" or the date as "MM.dd", followed by a blank and the
// time as "HH:mm" unless the appointment is at midnight.
QString appointmentLabel(const QDateTime& at, const QDateTime& now);

}  // namespace talvoren
