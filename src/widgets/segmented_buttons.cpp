/*
 * Builds one checkable push button per label, in order, and puts them all in an exclusive
 * QButtonGroup whose ids are the label indices, so an id is also an index into buttons_ and a
 * value of current_. The first button starts checked, matching current_'s initial 0. A user's
 * click on another button updates current_ and emits chosen(); setCurrent() checks a button
 * directly and sets current_ without that signal.
 */
#include "widgets/segmented_buttons.h"

#include "widgets/accessible.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

#include "theme/theme.h"
#include "widgets/disabled_fade.h"

namespace talvoren {

SegmentedButtons::SegmentedButtons(const QStringList& labels, QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The row is a group named by the caller (the setting it sets).
  setAccessibleTraits(this, {QAccessible::Grouping, {}});
  group_ = new QButtonGroup(this);
  group_->setExclusive(true);
  const int count = static_cast<int>(labels.size());
  for (int i = 0; i < count; ++i) {
    auto* button = new QPushButton(labels[i], this);
    AppTheme::setButtonKind(button, ButtonKind::segment);
    // The position picks the segment's outline shape: three labels give first, middle, last; a
    // single label gives only.
    AppTheme::setSegmentPosition(button, count == 1    ? SegmentPosition::only
                                         : i == 0      ? SegmentPosition::first
                                         : i == count - 1 ? SegmentPosition::last
                                                          : SegmentPosition::middle);
    button->setAutoDefault(false);
    // One choice of several: read as radio buttons, the chosen one checked.
    button->setCheckable(true);
    button->setAutoExclusive(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    group_->addButton(button, i);
    buttons_.append(button);
    // Equal segments: the row's width is shared out evenly.
    row->addWidget(button, 1);
  }
  makeRadioGroup(group_);
  if (!buttons_.isEmpty()) buttons_.first()->setChecked(true);
  // The group is exclusive, so clicking the checked button leaves it checked; its id then equals
  // current_ and nothing is emitted.
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
    if (id == current_) return;
    current_ = id;
    emit chosen(id);
  });
}

void SegmentedButtons::setCurrent(int index) {
  // An index outside the buttons, such as -1 or any index on an empty row, leaves current_ and the
  // checked button unchanged.
  if (index < 0 || index >= buttons_.size()) return;
  current_ = index;
  buttons_[index]->setChecked(true);
}

void SegmentedButtons::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  fadeWhenDisabled(this, event);
}

}  // namespace talvoren
