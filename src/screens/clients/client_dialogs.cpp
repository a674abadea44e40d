/*
 * Builds the clients screen's in-window dialogs on ScrimDialog. Each opener makes a dialog, fills
 * a body from formBody and addField, adds a text Cancel and a filled confirm action whose answers
 * are the Answer codes, opens it and returns it at once. Results come back through a handler on
 * the dialog's finished signal. For adding a client, they come instead through a clicked handler
 * that replaces Save's own. The appointment picker and appointmentPickerStart both call
 * appointmentRange, so the calendar's bounds and its first selected date are worked out from the
 * same now.
 */
#include "screens/clients/client_dialogs.h"

#include <QCalendarWidget>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/calendar_accessible.h"
#include "widgets/scrim_dialog.h"
#include "widgets/themed_label.h"

namespace talvoren {

namespace {

// The answer codes given to addAction and tested in the finished handlers; any other answer, such
// as ScrimDialog::kNoAnswer, counts as not confirmed.
enum Answer { Cancel = 0, Confirm = 1 };

constexpr qint64 kBackSeconds = 31536000;    // 365 days
constexpr qint64 kAheadSeconds = 94608000;   // 1,095 days
constexpr int kHelperLines = 3;

// A labelled one-line field with an optional hint and helper text.
QLineEdit* addField(QVBoxLayout* layout, QWidget* parent, const QString& label, const QString& hint,
                    const QString& helper, const char* name) {
  // Caption, field and optional helper go into layout in that order, owned by parent; the helper's
  // object name is the field's with Helper appended, so clientNameField gets
  // clientNameFieldHelper, and empty helper text adds neither label nor description.
  auto* caption = new ThemedLabel(label, TextRole::labelLarge, parent);
  layout->addWidget(caption);
  auto* field = new QLineEdit(parent);
  field->setObjectName(QString::fromLatin1(name));
  field->setPlaceholderText(hint);
  // Named by its caption and described by its help, as a labelled field reads.
  field->setAccessibleName(label);
  if (!helper.isEmpty()) field->setAccessibleDescription(helper);
  layout->addWidget(field);
  if (!helper.isEmpty()) {
    auto* help = new ThemedLabel(helper, TextRole::bodySmall, parent);
    help->setObjectName(QString::fromLatin1(name) + QStringLiteral("Helper"));
    // At most three lines of help.
    help->setMaximumHeight(AppTheme::instance().lineHeight(TextRole::bodySmall) * kHelperLines);
    layout->addWidget(help);
  }
  return field;
}

// Returns an unparented body and passes its zero-margin column back through the reference, so the
// caller fills the layout before handing the body to setBody.
QWidget* formBody(QVBoxLayout*& layout) {
  auto* body = new QWidget;
  layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  return body;
}

}  // namespace

ScrimDialog* openAddClientDialog(QWidget* anchor,
                                 std::function<void(QString name, QString type, AddClientFinished finished)> save) {
  auto* dialog = new ScrimDialog(anchor);
  dialog->setObjectName(QStringLiteral("addClientDialog"));
  dialog->setTitle(S::addClient());
  QVBoxLayout* layout = nullptr;
  QWidget* body = formBody(layout);
  QLineEdit* name =
      addField(layout, body, S::clientName(), S::clientNameHint(), S::clientNameMultiHint(), "clientNameField");
  layout->addSpacing(8);
  QLineEdit* type = addField(layout, body, S::cType(), QString(), QString(), "clientTypeField");
  dialog->setBody(body);
  dialog->setContentWidth(420);
  dialog->addAction(S::cancel(), ButtonKind::text, Cancel);
  QPushButton* saveButton = dialog->addAction(S::saveAction(), ButtonKind::filled, Confirm);
  saveButton->setObjectName(QStringLiteral("addClientSave"));
  dialog->setDefaultAction(saveButton);
  // Save closes the dialog only once the client is stored: a failed write
  // keeps what was typed.
  QObject::disconnect(saveButton, &QPushButton::clicked, dialog, nullptr);
  // While waiting, every action is disabled and the dialog can't be dismissed, so no second Save
  // or Cancel runs against a pending write; waiting(false) restores both after a failure.
  auto waiting = [dialog](bool wait) {
    for (QPushButton* action : dialog->actions()) action->setEnabled(!wait);
    dialog->setDismissible(!wait);
  };
  QObject::connect(saveButton, &QPushButton::clicked, dialog, [dialog, name, type, save, waiting] {
    // With no save callback, Save simply confirms and closes.
    if (!save) return dialog->done(Confirm);
    waiting(true);
    // The write can answer after the dialog was closed or deleted; the QPointer and the isFinished
    // check make such a late answer do nothing.
    QPointer<ScrimDialog> alive(dialog);
    save(name->text(), type->text(), [alive, name, waiting](bool stored) {
      if (!alive || alive->isFinished()) return;
      if (stored) return alive->done(Confirm);
      // A failure re-enables the actions and puts focus back on the name, with both texts left as
      // typed.
      waiting(false);
      name->setFocus(Qt::OtherFocusReason);
    });
  });
  // Losing the anchor closes the dialog with kNoAnswer; no save call follows from that.
  if (anchor) QObject::connect(anchor, &QObject::destroyed, dialog, [dialog] { dialog->done(ScrimDialog::kNoAnswer); });
  dialog->open();
  name->setFocus(Qt::OtherFocusReason);
  return dialog;
}

ScrimDialog* openRenameDialog(QWidget* anchor, const QString& current, std::function<void(bool, QString)> done) {
  auto* dialog = new ScrimDialog(anchor);
  dialog->setObjectName(QStringLiteral("renameDialog"));
  dialog->setTitle(S::editName());
  QVBoxLayout* layout = nullptr;
  QWidget* body = formBody(layout);
  QLineEdit* name = addField(layout, body, S::clientName(), QString(), S::clientNameMultiHint(), "renameField");
  name->setText(current);
  dialog->setBody(body);
  dialog->setContentWidth(420);
  dialog->addAction(S::cancel(), ButtonKind::text, Cancel);
  dialog->setDefaultAction(dialog->addAction(S::saveAction(), ButtonKind::filled, Confirm));
  // Every close reports through done, Cancel and dismissals included; only the Confirm answer
  // counts as confirmed, and the name is passed untrimmed.
  QObject::connect(dialog, &ScrimDialog::finished, dialog, [name, done](int answer) {
    if (done) done(answer == Confirm, name->text());
  });
  dialog->open();
  name->setFocus(Qt::OtherFocusReason);
  name->selectAll();
  return dialog;
}

AppointmentRange appointmentRange(const QDateTime& now) {
  // The offsets are added to the instant first and only then turned into local dates, so both
  // bounds are calendar dates in the local zone whatever zone now carries.
  return {now.addSecs(-kBackSeconds).toLocalTime().date(), now.addSecs(kAheadSeconds).toLocalTime().date()};
}

QDate appointmentPickerStart(const std::optional<QDateTime>& current, const QDateTime& now) {
  const AppointmentRange range = appointmentRange(now);
  const QDate start = current ? current->toLocalTime().date() : now.toLocalTime().date();
  // The range's offsets are positive, so first never lies after last as std::clamp requires; an
  // appointment two years back starts the calendar at range.first.
  return std::clamp(start, range.first, range.last);
}

ScrimDialog* openAppointmentPicker(QWidget* anchor, const std::optional<QDateTime>& current, const QDateTime& now,
                                   std::function<void(std::optional<QDateTime>)> done) {
  auto* dialog = new ScrimDialog(anchor);
  dialog->setObjectName(QStringLiteral("appointmentPicker"));
  dialog->setTitle(S::cNextAppt());
  auto* calendar = new QCalendarWidget;
  calendar->setObjectName(QStringLiteral("appointmentCalendar"));
  const AppointmentRange range = appointmentRange(now);
  calendar->setDateRange(range.first, range.last);
  calendar->setSelectedDate(appointmentPickerStart(current, now));
  calendar->setGridVisible(false);
  calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  // The toolkit packs the day rows tight; a quarter more height gives each
  // day a cell of its own to aim at.
  calendar->setMinimumHeight(calendar->sizeHint().height() * 5 / 4);
  makeCalendarReadable(calendar);
  dialog->setBody(calendar);
  // Wider when the text scale needs it, so that no weekday is cut off.
  dialog->setContentWidth(std::max(360, calendar->sizeHint().width()));
  dialog->addAction(S::cancel(), ButtonKind::text, Cancel);
  QPushButton* pick = dialog->addAction(S::pickDate(), ButtonKind::filled, Confirm);
  pick->setObjectName(QStringLiteral("pickThisDate"));
  // Activating a day, by double-click or Enter, confirms just like the pick button.
  QObject::connect(calendar, &QCalendarWidget::activated, dialog, [dialog] { dialog->done(Confirm); });
  QObject::connect(dialog, &ScrimDialog::finished, dialog, [calendar, done](int answer) {
    if (!done) return;
    if (answer != Confirm) return done(std::nullopt);
    // Only the selected date is given back, at 00:00; the calendar holds no time of day.
    done(QDateTime(calendar->selectedDate(), QTime(0, 0)));
  });
  dialog->open();
  calendar->setFocus(Qt::OtherFocusReason);
  return dialog;
}

}  // namespace talvoren
