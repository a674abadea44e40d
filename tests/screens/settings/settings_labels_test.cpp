/*
 * Checks the settings screen's text helpers. It covers how a restore or roll-back result is worded
 * from the exception it carried, how a snapshot entry names its kind and local time, and the
 * text-scale and consent-form lookups. Expected strings depend on language, so each test sets it
 * with S::setKo.
 */
#include "screens/settings/settings_labels.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "texts/app_strings.h"

using namespace talvoren;

// A null exception_ptr means success. A restore from file has its own messages for a phone backup
// and a non-workspace archive. A roll-back instead always shows the generic failure plus the
// exception's message on a new line.
TEST(SettingsLabels, ARestoreOutcomeIsNamedByTheFailuresKind) {
  S::setKo(false);
  const struct {
    const char* name;
    std::exception_ptr error;
    QString fromFile;
    QString rollBack;
  } cases[] = {
      {"success", nullptr, S::restoreDone(), S::restoreDone()},
      {"phone backup", std::make_exception_ptr(PhoneBackupSelectedException()), S::restorePhoneBackupPicked(),
       S::restoreFailed() + u'\n' + PhoneBackupSelectedException::kMessage},
      {"not a backup", std::make_exception_ptr(InvalidWorkspaceArchiveException(QStringLiteral("no manifest"))),
       S::restoreNotWorkspaceBackup(), S::restoreFailed() + QStringLiteral("\nno manifest")},
      {"other", std::make_exception_ptr(std::runtime_error("disk full")), S::restoreFailed() + QStringLiteral("\ndisk full"),
       S::restoreFailed() + QStringLiteral("\ndisk full")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(restoreOutcomeText(c.error), c.fromFile);
    EXPECT_EQ(rollBackOutcomeText(c.error), c.rollBack);
  }
}

TEST(SettingsLabels, ASnapshotEntryIsItsKindAndItsLocalTime) {
  const QDateTime nineOFive(QDate(2026, 4, 3), QTime(9, 5));
  for (bool ko : {false, true}) {
    S::setKo(ko);
    const struct {
      QString tag;
      QString kind;
    } cases[] = {
        {"start", ko ? "시작 시점" : "Start"},
        {"predelete", ko ? "삭제 직전" : "Before delete"},
        {"premerge", ko ? "폰 가져오기 직전" : "Before phone import"},
        {"prerestore", ko ? "복원 직전" : "Before restore"},
        {"postmerge", "postmerge"},
    };
    // Known tags map to localized kinds, while an unknown tag such as postmerge is shown as is.
    // The time follows in yyyy.MM.dd HH:mm form.
    for (const auto& c : cases)
      EXPECT_EQ(snapshotEntryLabel({QString(), c.tag, nineOFive}), c.kind + QStringLiteral(" · 2026.04.03 09:05"));
  }
  S::setKo(false);
}

TEST(SettingsLabels, TextScalesAndConsentLanguages) {
  QStringList labels;
  for (const TextScaleChoice& c : textScaleChoices()) labels << c.label;
  EXPECT_EQ(labels, (QStringList{"100", "112", "125"}));
  // Only listed factors match, so 1.1 returns -1 rather than the nearest entry.
  EXPECT_EQ(textScaleIndex(1.12), 1);
  EXPECT_EQ(textScaleIndex(1.1), -1);
  EXPECT_EQ(consentFormFileName(consentLanguages()[2].code), QStringLiteral("consent_form_es.pdf"));
}
