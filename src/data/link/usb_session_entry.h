#pragma once

// One entry of the phone's session list ("/sessions"), kept as the JSON
// object the phone sent, and the rules by which the picker shows and filters
// it. Keys read: "id" (text, required when the entry is picked), "name" and
// "client" (any value, shown as text), "startedAt" (ISO-8601 text) and
// "durationMs" (milliseconds).

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <stdexcept>

namespace talvoren {

using PhoneSessionEntry = QJsonObject;

// An entry whose "id" is missing or not a text.
class PhoneSessionTypeError : public std::runtime_error {
 public:
  explicit PhoneSessionTypeError(const QString& message)
      : std::runtime_error(message.toStdString()), message(message) {}
  QString message;
};

// The entry's "id"; throws PhoneSessionTypeError when it is missing or not a
// text (an empty text is returned as it is: the download refuses it).
QString phoneSessionId(const PhoneSessionEntry& entry);

// A value "shown as text": a text as it is, a number as its JSON text, null
// or missing as empty, anything else (true, false, arrays, objects) as
// compact JSON.
QString phoneValueText(const QJsonValue& value);

// The picker's filter: `query` trimmed and in lower case; an empty query
// shows every entry, otherwise the "name" or the "client" text in lower case
// must contain it.
bool phoneSessionMatches(const PhoneSessionEntry& entry, const QString& query);

// The row's title: the "name" text, or `S::untitled()` when it is empty.
QString phoneSessionTitle(const PhoneSessionEntry& entry);

// The row's subtitle, up to three parts joined with " · ": "startedAt" as
// "yyyy.MM.dd HH:mm" with the clock fields as written (a zone mark is not
// converted), the "client" text, and `S::minutes` of the whole minutes when
// "durationMs" is a number whose whole part is above 0.
QString phoneSessionSubtitle(const PhoneSessionEntry& entry);

}  // namespace talvoren
