#pragma once

#include <QDateTime>
#include <QString>

namespace talvoren {

// Local time in ISO-8601 form without a zone: 2025-03-01T09:15:02.042.
inline QString isoLocalTime(const QDateTime& t) {
  return t.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

}  // namespace talvoren
