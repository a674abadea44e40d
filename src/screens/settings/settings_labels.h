#pragma once

// The settings view's texts that are made from data: the outcome of a
// restore or a roll-back, a snapshot's entry in the picker, and the text
// scales the Display category offers.

#include <QString>

#include <array>
#include <exception>

#include "data/workspace/workspace_archive.h"

namespace talvoren {

// A restore from a file: restoreDone, the phone-backup and not-a-backup
// texts by the failure's kind, else restoreFailed, a line break and the text.
QString restoreOutcomeText(const std::exception_ptr& error);
// A roll-back: restoreDone, or restoreFailed, a line break and the text.
QString rollBackOutcomeText(const std::exception_ptr& error);

// The snapshot's kind, " · " and its local time as "yyyy.MM.dd HH:mm".
QString snapshotEntryLabel(const SnapshotInfo& snapshot);

struct TextScaleChoice {
  double value;
  QString label;  // the value times 100, rounded, without a percent sign
};
const std::array<TextScaleChoice, 3>& textScaleChoices();
// The choice equal to `scale`, or -1.
int textScaleIndex(double scale);

// The consent form's languages, in the order offered, the same in both
// interface languages.
struct ConsentLanguage {
  QString code;
  QString label;
};
const std::array<ConsentLanguage, 3>& consentLanguages();
// "consent_form_" + code + ".pdf".
QString consentFormFileName(const QString& code);

}  // namespace talvoren
