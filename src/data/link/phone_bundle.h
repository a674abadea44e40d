#pragma once

// The zip the phone writes, as the desktop reads it: a whole backup or a
// single-session bundle holds "counseling.db" (the phone's SQLCipher
// database), "keys.json" ("db_passphrase", and "file_key", the recording key
// in Base64), "manifest.json" ("app", "createdAt" and, in a bundle,
// "sessionId") and the recordings below "recordings/". Shared by opening a
// backup for viewing and by the merge, which each decide what a missing or
// unusable member means.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

#include "core/zip_archive.h"

namespace talvoren {

inline const QString kPhoneDatabaseEntry = QStringLiteral("counseling.db");
inline const QString kPhoneKeysEntry = QStringLiteral("keys.json");
inline const QString kPhoneManifestEntry = QStringLiteral("manifest.json");

// "keys.json" and "manifest.json" are a few hundred bytes; anything far
// larger is not one of them.
inline constexpr qint64 kMaxPhoneJsonBytes = 1 << 20;

// The entries that count, found by their names with "\" turned into "/";
// folders and links are not entries here, and of a name given twice the
// later entry counts.
struct PhoneZipEntries {
  std::optional<ZipEntry> database;
  std::optional<ZipEntry> keys;
  std::optional<ZipEntry> manifest;
  std::vector<ZipEntry> recordings;  // names beginning with "recordings/", in archive order
};
PhoneZipEntries findPhoneEntries(const ZipReader& zip);

// A JSON entry that is not a JSON object; what() names the entry and why.
class PhoneJsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A member of "keys.json" as it stands: absent (missing or null), text, or
// of another type.
struct PhoneKeyMember {
  enum class Kind { Absent, Text, NotText };
  Kind kind = Kind::Absent;
  QString text;

  bool isText() const { return kind == Kind::Text; }
  // The text when it is one and not empty.
  std::optional<QString> nonEmpty() const;
  bool operator==(const PhoneKeyMember&) const = default;
};

struct PhoneKeys {
  PhoneKeyMember dbPassphrase;
  PhoneKeyMember fileKey;
  bool operator==(const PhoneKeys&) const = default;
};
// Decodes "keys.json"; throws PhoneJsonError when it is not a JSON object.
PhoneKeys decodePhoneKeys(const QByteArray& bytes, const QString& entryName = kPhoneKeysEntry);

struct PhoneManifest {
  std::optional<QString> app;        // when text
  std::optional<QString> sessionId;  // when text (possibly empty)
  // "createdAt" read as an ISO-8601 time; none when absent or not a time.
  std::optional<QDateTime> createdAt;
};
// Decodes "manifest.json"; throws PhoneJsonError when it is not a JSON object.
PhoneManifest decodePhoneManifest(const QByteArray& bytes);

// An ISO-8601 time: with a zone it is that instant, held in UTC (so that its
// clock fields show UTC); without one it is local time as written. Accepts a
// space for the "T" and any number of fractional digits.
std::optional<QDateTime> parseIsoTime(QString text);

// The recording key from its Base64 text (standard or URL-safe alphabet,
// surrounding white space ignored); none when it is not Base64.
std::optional<QByteArray> decodeFileKey(const QString& text);

}  // namespace talvoren
