#include "data/workspace/backup_import.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <filesystem>
#include <system_error>

#include "app_strings.h"
#include "core/app_paths.h"
#include "core/zip_archive.h"
#include "platform/file_io.h"
#include "platform/safe_path.h"

namespace talvoren {
namespace {

// "keys.json" and "manifest.json" are a few hundred bytes; anything far
// larger is not one of them.
constexpr qint64 kMaxJsonBytes = 1 << 20;


std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

QJsonObject decodeObject(const QByteArray& bytes, const QString& entryName) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError)
    throw BackupFormatError(entryName + QStringLiteral(": ") + error.errorString());
  if (!doc.isObject()) throw BackupFormatError(entryName + QStringLiteral(": not a JSON object"));
  return doc.object();
}

// An ISO-8601 time: with a zone it is that instant, held in UTC (so that its
// clock fields show UTC); without one it is local time as written. Accepts a
// space for the "T" and any number of fractional digits.
std::optional<QDateTime> parseIsoTime(QString text) {
  text = text.trimmed();
  if (text.size() > 10 && text.at(10) == u' ') text[10] = u'T';
  // Keep at most milliseconds: Qt reads three fractional digits.
  const int dot = text.indexOf(u'.', 19);
  if (dot == 19) {
    int end = dot + 1;
    while (end < text.size() && text.at(end).isDigit()) ++end;
    if (end - dot - 1 > 3) text.remove(dot + 4, end - dot - 4);
  }
  const QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!t.isValid()) return std::nullopt;
  if (t.timeSpec() != Qt::LocalTime) return t.toUTC();
  return t;
}

std::optional<QByteArray> decodeBase64(const QString& text) {
  const QByteArray ascii = text.trimmed().toLatin1();
  for (auto alphabet : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
    auto result = QByteArray::fromBase64Encoding(ascii, alphabet | QByteArray::AbortOnBase64DecodingErrors);
    if (result) return *result;
  }
  return std::nullopt;
}

// imported/<zip name without extension>_<epoch ms>, made fresh: a name already
// taken (the same file opened twice within a millisecond) moves on by one.
QString makeImportFolder(const QString& zipPath) {
  const QString parent = QDir(AppPaths::applicationSupport()).filePath(QStringLiteral("imported"));
  std::error_code ec;
  std::filesystem::create_directories(fsPath(parent), ec);
  if (ec) throw FileSystemError(QString::fromStdString(ec.message()), parent);
  const QString base = QFileInfo(zipPath).completeBaseName();
  qint64 ms = Clock::now().toMSecsSinceEpoch();
  for (int tries = 0;; ++tries, ++ms) {
    const QString candidate = QDir(parent).filePath(base + u'_' + QString::number(ms));
    if (std::filesystem::create_directory(fsPath(candidate), ec)) return candidate;
    if (ec || tries >= 1000) throw FileSystemError(QString::fromStdString(ec ? ec.message() : "name taken"), candidate);
  }
}


}  // namespace

ImportedBackup importBackup(const QString& zipPath) {
  const QString absoluteZip = QFileInfo(zipPath).absoluteFilePath();
  const ZipReader zip(absoluteZip);

  std::optional<ZipEntry> database, keys, manifest;
  std::vector<ZipEntry> recordings;
  for (const ZipEntry& e : zip.entries()) {
    if (e.isDirectory) continue;
    const QString name = e.normalizedName();
    if (name == QStringLiteral("counseling.db"))
      database = e;
    else if (name == QStringLiteral("keys.json"))
      keys = e;
    else if (name == QStringLiteral("manifest.json"))
      manifest = e;
    else if (name.startsWith(kRecordingsEntryPrefix))
      recordings.push_back(e);
  }
  if (!database) throw BackupFormatError(S::errBackupNoDb());
  if (!keys) throw BackupFormatError(S::errBackupNoKeys());

  const QJsonObject keysJson = decodeObject(zip.read(*keys, kMaxJsonBytes), QStringLiteral("keys.json"));
  const QJsonValue passValue = keysJson.value(QStringLiteral("db_passphrase"));
  if (!passValue.isString() || passValue.toString().isEmpty()) throw BackupFormatError(S::errBackupEmptyKey());
  const QString passphrase = passValue.toString();

  const QString folder = makeImportFolder(absoluteZip);
  const QString dbPath = QDir(folder).filePath(QStringLiteral("counseling.db"));
  zip.extractEntry(*database, dbPath, true);

  const QString recordingsDir = QDir(folder).filePath(QStringLiteral("recordings"));
  for (const ZipEntry& e : recordings) {
    const std::optional<QString> target = recordingEntryTarget(recordingsDir, e);
    if (!target) continue;
    std::error_code ec;
    const QString parent = QFileInfo(*target).absolutePath();
    std::filesystem::create_directories(fsPath(parent), ec);
    if (ec) throw FileSystemError(QString::fromStdString(ec.message()), parent);
    // The recordings of a viewing copy are not synced one by one: the copy
    // can always be made again from the zip, and syncing each of thousands
    // of chunk files makes a large import many times slower.
    zip.extractEntry(e, *target, false);
  }

  ImportedBackup result;
  if (manifest) {
    try {
      const QJsonObject m = decodeObject(zip.read(*manifest, kMaxJsonBytes), QStringLiteral("manifest.json"));
      const QJsonValue created = m.value(QStringLiteral("createdAt"));
      if (created.isString()) result.createdAt = parseIsoTime(created.toString());
    } catch (const std::exception&) {
      // An unreadable manifest only loses the creation time.
    }
  }
  const QJsonValue fileKey = keysJson.value(QStringLiteral("file_key"));
  if (fileKey.isString() && !fileKey.toString().isEmpty()) result.fileKey = decodeBase64(fileKey.toString());

  result.db = AppDatabase::openAt(dbPath, passphrase);
  result.dir = folder;
  result.id = absoluteZip;
  return result;
}

}  // namespace talvoren
