#include "data/link/usb_session_entry.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>
#include <QTime>

#include <cmath>
#include <limits>
#include <optional>

#include "texts/app_strings.h"

namespace talvoren {
namespace {

// The ISO-8601 forms the phone's clock texts take: a date with or without
// dashes, optionally a time ("T" or a space, seconds and a fraction
// optional) and a zone mark ("Z" or an offset), which is read past and not
// applied.
const QRegularExpression& isoPattern() {
  static const QRegularExpression pattern(QStringLiteral(
      "^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
      "(?:[ T](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
      "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?$"));
  return pattern;
}

// The date and clock fields exactly as written, or none.
std::optional<std::pair<QDate, QTime>> parseClockFields(const QString& text) {
  const QRegularExpressionMatch m = isoPattern().match(text);
  if (!m.hasMatch()) return std::nullopt;
  const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
  const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  return std::pair{date, time};
}

QString textOf(const PhoneSessionEntry& entry, const char* key) { return phoneValueText(entry.value(QLatin1String(key))); }

}  // namespace

QString phoneSessionId(const PhoneSessionEntry& entry) {
  const QJsonValue id = entry.value(QLatin1String("id"));
  if (!id.isString())
    throw PhoneSessionTypeError(id.isUndefined() ? QStringLiteral("The phone's session entry has no \"id\".")
                                                 : QStringLiteral("The phone's session \"id\" is not a text."));
  return id.toString();
}

QString phoneValueText(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      return {};
    default: {
      // The value's own JSON text: written inside an array, whose brackets
      // are then cut off again.
      const QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
      return QString::fromUtf8(json.mid(1, json.size() - 2));
    }
  }
}

bool phoneSessionMatches(const PhoneSessionEntry& entry, const QString& query) {
  const QString q = query.trimmed().toLower();
  if (q.isEmpty()) return true;
  return textOf(entry, "name").toLower().contains(q) || textOf(entry, "client").toLower().contains(q);
}

QString phoneSessionTitle(const PhoneSessionEntry& entry) {
  const QString name = textOf(entry, "name");
  return name.isEmpty() ? S::untitled() : name;
}

QString phoneSessionSubtitle(const PhoneSessionEntry& entry) {
  QStringList parts;
  if (const auto fields = parseClockFields(textOf(entry, "startedAt")))
    parts << fields->first.toString(QStringLiteral("yyyy.MM.dd")) + u' ' +
                 fields->second.toString(QStringLiteral("HH:mm"));
  const QString client = textOf(entry, "client");
  if (!client.isEmpty()) parts << client;
  const QJsonValue duration = entry.value(QLatin1String("durationMs"));
  if (duration.isDouble()) {
    const double whole = std::trunc(duration.toDouble());
    if (whole > 0) {
      const double minutes = std::floor(whole / 60000.0);
      const int shown = minutes >= std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                    : static_cast<int>(minutes);
      parts << S::minutes(shown);
    }
  }
  return parts.join(QStringLiteral(" · "));
}

}  // namespace talvoren
