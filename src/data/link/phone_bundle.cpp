/*
 * Reads the zip the phone writes. findPhoneEntries picks the entries by normalized name;
 * decodePhoneKeys and decodePhoneManifest parse the two JSON entries through decodeObject, which
 * throws PhoneJsonError for bad JSON or a non-object. Members are read leniently: memberOf records
 * absent, text or other so that each caller decides, and textOf yields only strings. parseIsoTime
 * and decodeFileKey turn the manifest time and the recording key into usable values.
 */
#include "data/link/phone_bundle.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace talvoren {
namespace {

// The entry name leads the error text, e.g. "keys.json: not a JSON object".
QJsonObject decodeObject(const QByteArray& bytes, const QString& entryName) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError)
    throw PhoneJsonError((entryName + QStringLiteral(": ") + error.errorString()).toStdString());
  if (!doc.isObject()) throw PhoneJsonError((entryName + QStringLiteral(": not a JSON object")).toStdString());
  return doc.object();
}

PhoneKeyMember memberOf(const QJsonObject& o, const QString& name) {
  const QJsonValue v = o.value(name);
  PhoneKeyMember m;
  // A null member counts as absent, the same as a missing one.
  if (v.isUndefined() || v.isNull()) return m;
  if (!v.isString()) {
    m.kind = PhoneKeyMember::Kind::NotText;
    return m;
  }
  m.kind = PhoneKeyMember::Kind::Text;
  m.text = v.toString();
  return m;
}

std::optional<QString> textOf(const QJsonObject& o, const QString& name) {
  const QJsonValue v = o.value(name);
  // A member of another type, such as a number, gives none just as a missing one does.
  if (!v.isString()) return std::nullopt;
  return v.toString();
}

}  // namespace

PhoneZipEntries findPhoneEntries(const ZipReader& zip) {
  PhoneZipEntries found;
  for (const ZipEntry& e : zip.entries()) {
    // Folders and symbolic links are never chosen, whatever their names.
    if (e.isDirectory || e.isSymlink) continue;
    const QString name = e.normalizedName();
    // Each match overwrites the earlier one, so of a duplicated name the later entry wins.
    if (name == kPhoneDatabaseEntry)
      found.database = e;
    else if (name == kPhoneKeysEntry)
      found.keys = e;
    else if (name == kPhoneManifestEntry)
      found.manifest = e;
    else if (name.startsWith(kRecordingsEntryPrefix))
      found.recordings.push_back(e);
  }
  return found;
}

std::optional<QString> PhoneKeyMember::nonEmpty() const {
  if (kind != Kind::Text || text.isEmpty()) return std::nullopt;
  return text;
}

PhoneKeys decodePhoneKeys(const QByteArray& bytes, const QString& entryName) {
  const QJsonObject o = decodeObject(bytes, entryName);
  return PhoneKeys{memberOf(o, QStringLiteral("db_passphrase")), memberOf(o, QStringLiteral("file_key"))};
}

PhoneManifest decodePhoneManifest(const QByteArray& bytes) {
  const QJsonObject o = decodeObject(bytes, kPhoneManifestEntry);
  PhoneManifest m;
  m.app = textOf(o, QStringLiteral("app"));
  m.sessionId = textOf(o, QStringLiteral("sessionId"));
  // A "createdAt" that is not text, or not a readable time, leaves createdAt none.
  if (const auto created = textOf(o, QStringLiteral("createdAt"))) m.createdAt = parseIsoTime(*created);
  return m;
}

std::optional<QDateTime> parseIsoTime(QString text) {
  text = text.trimmed();
  // Index 10 follows the ten-character date part, so a space there becomes the "T" that
  // ISODateWithMs expects.
  if (text.size() > 10 && text.at(10) == u' ') text[10] = u'T';
  // Keep at most milliseconds: Qt reads three fractional digits.
  const int dot = text.indexOf(u'.', 19);
  if (dot == 19) {
    int end = dot + 1;
    while (end < text.size() && text.at(end).isDigit()) ++end;
    // Truncates rather than rounds: ".1234567" has 7 digits, so 4 are removed from dot+4 and
    // ".123" remains.
    if (end - dot - 1 > 3) text.remove(dot + 4, end - dot - 4);
  }
  const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!t.isValid()) return std::nullopt;
  // Any time carrying a zone is moved to UTC; only a zone-less time keeps its local reading.
  if (t.timeSpec() != Qt::LocalTime) return t.toUTC();
  return t;
}

std::optional<QByteArray> decodeFileKey(const QString& text) {
  const QByteArray ascii = text.trimmed().toLatin1();
  // The standard alphabet is tried first; text holding "-" or "_" fails it and is decoded by the
  // URL-safe one.
  for (auto alphabet : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
    auto result = QByteArray::fromBase64Encoding(ascii, alphabet | QByteArray::AbortOnBase64DecodingErrors);
    if (result) return *result;
  }
  return std::nullopt;
}

}  // namespace talvoren
