/*
 * Builds the chart's overview form in a column at most kColumnMaxWidth wide: status chips in a
 * flowing row, the appointment line with pick and clear buttons, and line edits for the chief
 * complaint and the tags. The widget only reports: chip clicks emit statusChosen, the date buttons
 * forward as pickDateClicked and clearDateClicked, and edits to either field emit textEdited. The
 * owner feeds values back through setStatus and setAppointment. chips_ holds the chips at the same
 * indexes as statuses(), and setStatus and chip() both rely on that.
 */
#include "screens/clients/chart_overview.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "texts/app_strings.h"
#include "theme/theme.h"
#include "widgets/accessible.h"
#include "widgets/flow_layout.h"
#include "widgets/themed_label.h"

namespace talvoren {

namespace {

constexpr int kColumnMaxWidth = 720;

ThemedLabel* caption(const QString& text, QWidget* parent) {
  auto* label = new ThemedLabel(text, TextRole::labelLarge, parent);
  label->setObjectName(QStringLiteral("caption"));
  return label;
}

}  // namespace

const QStringList& ChartOverview::statuses() {
  // Their order is the chips' order and their index into chips_.
  static const QStringList kStatuses = {QStringLiteral("active"), QStringLiteral("waiting"), QStringLiteral("hold"),
                                        QStringLiteral("ended")};
  return kStatuses;
}

ChartOverview::ChartOverview(const QString& status, const std::optional<QDateTime>& appointment, const QString& chief,
                             const QString& tags, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("chartOverview"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 20, 24, 20);
  auto* column = new QWidget(this);
  column->setMaximumWidth(kColumnMaxWidth);
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  layout->addWidget(caption(S::cStatus(), column));
  auto* chipRow = new QWidget(column);
  auto* chips = new FlowLayout(chipRow, 8, 8);
  // Even with the group, setStatus sets each chip's checked state itself.
  auto* statusGroup = new QButtonGroup(chipRow);
  chips->setContentsMargins(0, 0, 0, 0);
  for (const QString& value : statuses()) {
    auto* chip = new QPushButton(clientStatusLabel(value), chipRow);
    chip->setObjectName(QStringLiteral("statusChip_") + value);
    chip->setCheckable(true);
    chip->setAccessibleDescription(S::cStatus());
    AppTheme::setButtonKind(chip, ButtonKind::chip);
    // Choosing a chip, also the one already chosen, counts as a change.
    connect(chip, &QPushButton::clicked, this, [this, value] {
      setStatus(value);
      emit statusChosen(value);
    });
    chips->addWidget(chip);
    chips_.append(chip);
    statusGroup->addButton(chip);
  }
  makeRadioGroup(statusGroup);
  layout->addWidget(chipRow);
  layout->addSpacing(12);

  layout->addWidget(caption(S::cNextAppt(), column));
  auto* dateRow = new QHBoxLayout;
  dateRow->setSpacing(8);
  // Empty until setAppointment fills it at the end of the constructor.
  appointment_ = new ThemedLabel(QString(), TextRole::bodyLarge, column);
  appointment_->setObjectName(QStringLiteral("appointmentText"));
  appointment_->setWordWrap(false);
  pickDate_ = new QPushButton(S::pickDate(), column);
  pickDate_->setObjectName(QStringLiteral("pickDate"));
  AppTheme::setButtonKind(pickDate_, ButtonKind::outlined);
  clearDate_ = new QPushButton(S::clearAction(), column);
  clearDate_->setObjectName(QStringLiteral("clearDate"));
  AppTheme::setButtonKind(clearDate_, ButtonKind::text);
  connect(pickDate_, &QPushButton::clicked, this, &ChartOverview::pickDateClicked);
  connect(clearDate_, &QPushButton::clicked, this, &ChartOverview::clearDateClicked);
  dateRow->addWidget(appointment_);
  dateRow->addSpacing(8);
  dateRow->addWidget(pickDate_);
  dateRow->addWidget(clearDate_);
  dateRow->addStretch(1);
  layout->addLayout(dateRow);
  layout->addSpacing(12);

  layout->addWidget(caption(S::cChief(), column));
  chief_ = new QLineEdit(chief, column);
  chief_->setObjectName(QStringLiteral("chiefField"));
  chief_->setAccessibleName(S::cChief());
  layout->addWidget(chief_);
  layout->addSpacing(12);

  layout->addWidget(caption(S::cTags(), column));
  tags_ = new QLineEdit(tags, column);
  tags_->setObjectName(QStringLiteral("tagsField"));
  tags_->setPlaceholderText(S::cTagsHint());
  tags_->setAccessibleName(S::cTags());
  layout->addWidget(tags_);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  // The column takes the row's stretch but stops at kColumnMaxWidth; on a wider page the rest of
  // the room lies beside it.
  row->addWidget(column, 1);
  row->addStretch(0);
  outer->addLayout(row);
  // The trailing stretch keeps the form at the top of a taller page.
  outer->addStretch(1);

  setStatus(status);
  setAppointment(appointment);
  // Connected after the first values are in: only the user's edits count.
  connect(chief_, &QLineEdit::textChanged, this, &ChartOverview::textEdited);
  connect(tags_, &QLineEdit::textChanged, this, &ChartOverview::textEdited);
}

void ChartOverview::setStatus(const QString& status) {
  // A stored status other than the four selects no chip.
  for (int i = 0; i < chips_.size(); ++i) chips_[i]->setChecked(statuses().at(i) == status);
}

void ChartOverview::setAppointment(const std::optional<QDateTime>& appointment) {
  // A set appointment shows as year.month.day in local time, with no time of day; the clear button
  // shows only when there is a date to clear.
  appointment_->setText(appointment ? appointment->toLocalTime().toString(QStringLiteral("yyyy.MM.dd")) : S::cNoAppt());
  clearDate_->setVisible(appointment.has_value());
}

QPushButton* ChartOverview::chip(const QString& status) const {
  const qsizetype i = statuses().indexOf(status);
  // indexOf gives -1 for a value outside the four, such as "archived", and that returns null.
  return i < 0 ? nullptr : chips_.at(i);
}

// Whatever the label shows: the date or the no-appointment text.
QString ChartOverview::appointmentText() const { return appointment_->text(); }

}  // namespace talvoren
