#pragma once

// The small dialogs of the clients view and the chart, all drawn inside the
// window (no nested event loop): adding a client, renaming one, and picking
// the next appointment's date. Each opens at once and answers once, through
// its callback, when it closes.

#include <QDate>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace talvoren {

class ScrimDialog;

// "Add client": the name (focused) and the counselling type. Save hands the
// two texts as typed to `save` and the dialog waits, its buttons off, for
// the `finished` it was given: true closes it, false leaves it open with the
// texts as they were, to try again or cancel. Cancel closes it without a
// call; so does `anchor` going away.
using AddClientFinished = std::function<void(bool stored)>;
ScrimDialog* openAddClientDialog(QWidget* anchor,
                                 std::function<void(QString name, QString type, AddClientFinished finished)> save);

// "Edit name": one field holding `current`; Enter or Save confirms. `done`
// gets whether it was confirmed and the text as typed.
ScrimDialog* openRenameDialog(QWidget* anchor, const QString& current,
                              std::function<void(bool confirmed, QString name)> done);

// The dates the appointment picker offers, seen from `now`: 365 days back
// to 1,095 days ahead (counted in seconds, then taken as local dates).
struct AppointmentRange {
  QDate first;
  QDate last;
};
AppointmentRange appointmentRange(const QDateTime& now);
// Where the picker starts: the current appointment's date, or today, moved
// into the range when it lies outside.
QDate appointmentPickerStart(const std::optional<QDateTime>& current, const QDateTime& now);

// The date picker; `done` gets the picked date (local midnight) or none when
// dismissed.
ScrimDialog* openAppointmentPicker(QWidget* anchor, const std::optional<QDateTime>& current, const QDateTime& now,
                                   std::function<void(std::optional<QDateTime>)> done);

}  // namespace talvoren
