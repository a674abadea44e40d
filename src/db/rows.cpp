/*
 * Provides the per-type pieces behind each row's text form, JSON form and hash, with one overload
 * for every plain field type a row can hold; the templates in rows.h call them field by field.
 */
#include "db/rows.h"

#include <QHash>

namespace talvoren::rowdetail {

QString describe(const QString& v) { return v; }
QString describe(qint64 v) { return QString::number(v); }
QString describe(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }
// An invalid time reads as "null", the same text an empty optional gets.
QString describe(const QDateTime& v) { return v.isValid() ? v.toString(Qt::ISODate) : QStringLiteral("null"); }

void putJson(QJsonObject& o, const char* name, const QString& v) { o.insert(QLatin1String(name), v); }
void putJson(QJsonObject& o, const char* name, qint64 v) { o.insert(QLatin1String(name), v); }
void putJson(QJsonObject& o, const char* name, bool v) { o.insert(QLatin1String(name), v); }
void putJson(QJsonObject& o, const char* name, const QDateTime& v) {
  // Valid times go into JSON as milliseconds since the epoch, and an invalid time becomes JSON
  // null.
  o.insert(QLatin1String(name), v.isValid() ? QJsonValue(v.toMSecsSinceEpoch()) : QJsonValue());
}

size_t hashOf(const QString& v) { return qHash(v); }
size_t hashOf(qint64 v) { return qHash(v); }
// Two fixed, distinct constants keep true and false apart in the combined row hash.
size_t hashOf(bool v) { return v ? 1231u : 1237u; }
// An invalid time hashes to 0.
size_t hashOf(const QDateTime& v) { return v.isValid() ? qHash(v.toMSecsSinceEpoch()) : 0u; }

}  // namespace talvoren::rowdetail
