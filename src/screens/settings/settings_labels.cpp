/*
 * Turns data into the settings view's texts: the outcome of a restore or a roll-back from an
 * exception pointer, a snapshot's entry in the picker, and the fixed lists of text scales and
 * consent languages. Both lists are built once as function-local statics and handed out by
 * reference.
 */
#include "screens/settings/settings_labels.h"

#include <cmath>

#include "db/async.h"
#include "texts/app_strings.h"

namespace talvoren {

namespace {

// The shared failure text for both outcomes: the generic failure title, a line break, then
// whatever exceptionText gives for the error.
QString failedWith(const std::exception_ptr& error) {
  return S::restoreFailed() + u'\n' + exceptionText(error);
}

}  // namespace

QString restoreOutcomeText(const std::exception_ptr& error) {
  if (!error) return S::restoreDone();
  // Rethrowing is how the exception's type is tested. Two kinds get their own text; any other kind
  // falls through the empty catch-all to the generic failure text.
  try {
    std::rethrow_exception(error);
  } catch (const PhoneBackupSelectedException&) {
    return S::restorePhoneBackupPicked();
  } catch (const InvalidWorkspaceArchiveException&) {
    return S::restoreNotWorkspaceBackup();
  } catch (...) {
  }
  return failedWith(error);
}

QString rollBackOutcomeText(const std::exception_ptr& error) {
  return error ? failedWith(error) : S::restoreDone();
}

QString snapshotEntryLabel(const SnapshotInfo& snapshot) {
  return S::snapshotKind(snapshot.tag) + QStringLiteral(" · ") +
         snapshot.time.toString(QStringLiteral("yyyy.MM.dd HH:mm"));
}

const std::array<TextScaleChoice, 3>& textScaleChoices() {
  static const std::array<TextScaleChoice, 3> choices = [] {
    std::array<TextScaleChoice, 3> c{{{1.0, {}}, {1.12, {}}, {1.25, {}}}};
    // Each label is the value times 100, rounded: 1.0 gives "100", 1.12 gives "112" and 1.25 gives
    // "125".
    for (TextScaleChoice& choice : c) choice.label = QString::number(std::lround(choice.value * 100));
    return c;
  }();
  return choices;
}

int textScaleIndex(double scale) {
  const auto& choices = textScaleChoices();
  for (int i = 0; i < static_cast<int>(choices.size()); ++i)
    if (std::abs(choices[i].value - scale) < 1e-6) return i;
  return -1;
}

const std::array<ConsentLanguage, 3>& consentLanguages() {
  static const std::array<ConsentLanguage, 3> languages{{
      {QStringLiteral("ko"), QStringLiteral("한국어")},
      {QStringLiteral("en"), QStringLiteral("English")},
      {QStringLiteral("es"), QStringLiteral("Español")},
  }};
  return languages;
}

QString consentFormFileName(const QString& code) {
  return QStringLiteral("consent_form_") + code + QStringLiteral(".pdf");
}

}  // namespace talvoren
