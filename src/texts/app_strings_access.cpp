/*
 * Each TEXT entry in the .inc list is expanded twice: once into a member function that chooses its
 * string through S::ko(), and once into the static table that fixedTexts returns. The members that
 * take arguments build their spoken values at call time. So every text follows S::ko() as it
 * stands when it is read.
 */
#include "texts/app_strings_access.h"

#include <QLocale>

#include <algorithm>

namespace talvoren {

namespace {

// S::ko() is checked on every call and nothing is cached, so a text read after it changes comes
// out in the other language.
QString pick(const char* korean, const char* english) { return QString::fromUtf8(S::ko() ? korean : english); }

// "m:ss" as read aloud: a leading zero of the minutes would be read too.
QString spokenMinutesSeconds(qint64 ms) {
  // Negative input clamps to 0 and the division truncates. 65999 ms becomes 65 s, read as 1:05,
  // and 3725000 ms becomes 62:05.
  const qint64 total = std::max<qint64>(0, ms) / 1000;
  return QString::number(total / 60) + u':' + QStringLiteral("%1").arg(total % 60, 2, 10, QChar(u'0'));
}

}  // namespace

#define TEXT(member, korean, english) \
  QString SA::member() { return pick(korean, english); }
#include "texts/app_strings_access_texts.inc"
#undef TEXT

std::span<const S::FixedText> SA::fixedTexts() {
  static const S::FixedText table[] = {
#define TEXT(member, korean, english) {#member, &SA::member},
#include "texts/app_strings_access_texts.inc"
#undef TEXT
  };
  return table;
}

QString SA::playbackPositionValue(qint64 positionMs, qint64 lengthMs) {
  const QString at = spokenMinutesSeconds(positionMs);
  const QString of = spokenMinutesSeconds(lengthMs);
  // The Korean form puts the length first, as in "25:00 중 1:05".
  return S::ko() ? of + QStringLiteral(" 중 ") + at : at + QStringLiteral(" of ") + of;
}

QString SA::volumePercent(int percent) { return QString::number(percent) + QStringLiteral(" %"); }

QString SA::spokenDate(const QDate& date) {
  // Both languages use a fixed locale, not the system's, so the weekday and month names always
  // match the chosen language.
  if (S::ko()) return QLocale(QLocale::Korean, QLocale::SouthKorea).toString(date, QStringLiteral("yyyy년 M월 d일 dddd"));
  return QLocale(QLocale::English, QLocale::UnitedKingdom).toString(date, QStringLiteral("dddd, d MMMM yyyy"));
}

}  // namespace talvoren
