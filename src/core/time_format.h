#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace talvoren {

// Local time in ISO-8601 form without a zone: 2025-03-01T09:15:02.042.
inline QString isoLocalTime(const QDateTime& t) {
  return t.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Local time as yyyyMMdd_HHmmss, the stamp in snapshot and backup names.
QString fileStamp(const QDateTime& time);

// A yyyyMMdd_HHmmss stamp read back as local time (out-of-range parts roll
// over into the next larger unit); none when the text is not of that form.
std::optional<QDateTime> parseFileStamp(const QString& text);

}  // namespace talvoren
