/*
 * Formats and parses the yyyyMMdd_HHmmss stamp in local time.
 */
#include "core/time_format.h"

#include <QRegularExpression>

namespace talvoren {

std::optional<QDateTime> parseFileStamp(const QString& text) {
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("(\\d{4})(\\d{2})(\\d{2})_(\\d{2})(\\d{2})(\\d{2})")));
  const QRegularExpressionMatch m = pattern.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const auto n = [&](int i) { return m.captured(i).toInt(); };
  // Calendar arithmetic: a month, day, hour, minute or second out of range
  // carries into the next larger unit.
  QDate date(n(1), 1, 1);
  // Year 0000 is no valid QDate, so it gives none.
  if (!date.isValid()) return std::nullopt;
  date = date.addMonths(n(2) - 1).addDays(n(3) - 1);
  const qint64 seconds = qint64(n(4)) * 3600 + qint64(n(5)) * 60 + n(6);
  // Example: 20250230_250000 gives March 2 from the date parts, then 90000 seconds add one day and
  // leave 3600: 2025-03-03 01:00:00.
  date = date.addDays(seconds / 86400);
  const QTime time = QTime(0, 0).addSecs(static_cast<int>(seconds % 86400));
  const QDateTime at(date, time, Qt::LocalTime);
  if (!at.isValid()) return std::nullopt;
  return at;
}

QString fileStamp(const QDateTime& time) {
  // Converted to local time first, the zone parseFileStamp reads the stamp in.
  return time.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

}  // namespace talvoren
