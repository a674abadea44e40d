#pragma once

// The workspace passphrase file "db.key" and its dated copies.
//
// "db.key" holds Dpapi::protect of the passphrase's UTF-8 text. Every
// replacement is written beside it under a transient name, read back and
// compared, and only then renamed over it; a differing older key survives as
// "db.key.bak-" + stamp. A missing or empty "db.key" falls back to the legacy
// "db.key.dpapi" and then to the newest copy. Files of earlier releases that
// hold the passphrase in the clear are read and rewritten protected; a file
// that is neither (another user's, or damaged) cannot be read and is never
// overwritten.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace talvoren {

// An argument that the operation refuses.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text of `bytes` when they are well-formed UTF-8 (no overlong forms,
// surrogates or cut-off sequences); none otherwise.
std::optional<QString> decodeUtf8Strict(const QByteArray& bytes);

class KeyStore {
 public:
  // The stored passphrase; when there is none, a new one is generated and stored.
  static QString loadOrCreate(const QString& workspaceDir);
  // "db.key", else the legacy "db.key.dpapi", else the newest key copy.
  // Fails when "db.key" exists but cannot be read.
  static std::optional<QString> readRaw(const QString& workspaceDir);
  // Stores the passphrase in "db.key"; a differing old one is kept as a copy.
  static void write(const QString& workspaceDir, const QString& passphrase);
  // `write` only when "db.key" is missing or empty. A "db.key" that cannot be
  // read is left as it is and its read error propagates.
  static void persistIfMissing(const QString& workspaceDir, const QString& passphrase);
  // One key file ("db.key", a copy, or the "db.key" of a snapshot folder):
  // the trimmed passphrase, or none when the file is missing or empty.
  static std::optional<QString> readKeyFile(const QString& path);

  // Every passphrase the key copies (newest first) and the legacy file hold,
  // each once; files that cannot be read are passed over.
  static QStringList keptKeys(const QString& workspaceDir);

  // The verified replacement of the "db.key" at `keyFile`.
  static void _writeAtomic(const QString& keyFile, const QString& passphrase);
  // The newest key copy that gives a passphrase.
  static std::optional<QString> _latestBackupKey(const QString& workspaceDir);
  // Local time as yyyyMMdd_HHmmss_zzz.
  static QString _stamp(const QDateTime& time);
};

}  // namespace talvoren
