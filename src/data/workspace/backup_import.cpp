#include "data/workspace/backup_import.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLockFile>
#include <QSet>

#include <filesystem>
#include <memory>
#include <system_error>

#include "app_strings.h"
#include "core/app_paths.h"
#include "core/free_space.h"
#include "core/zip_archive.h"
#include "platform/file_io.h"
#include "platform/safe_path.h"

namespace talvoren {
namespace {

// "keys.json" and "manifest.json" are a few hundred bytes; anything far
// larger is not one of them.
constexpr qint64 kMaxJsonBytes = 1 << 20;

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

QString importedRoot() { return QDir(AppPaths::applicationSupport()).filePath(QStringLiteral("imported")); }

// An import is built as ".<final name>.part" beside its final place; the
// final names end in "_" + digits, so the two never meet.
QString workingName(const QString& finalName) { return u'.' + finalName + QStringLiteral(".part"); }
bool isWorkingName(const QString& name) {
  return name.size() > 6 && name.startsWith(u'.') && name.endsWith(QStringLiteral(".part"));
}
// Held while the import runs: a lock whose process is gone marks the folder
// as left by a killed run.
QString lockPathOf(const QString& workingFolder) { return workingFolder + QStringLiteral(".lock"); }

std::unique_ptr<QLockFile> lockFor(const QString& workingFolder) {
  auto lock = std::make_unique<QLockFile>(lockPathOf(workingFolder));
  // However long an import runs, only a dead owner frees its lock.
  lock->setStaleLockTime(0);
  return lock;
}

// One import's folder while it is filled: reserved under its lock, removed
// again unless `finish` gave it its final name.
class ImportFolder {
 public:
  // imported/<zip name without extension>_<epoch ms>, made fresh: a name
  // already taken (the same file opened twice within a millisecond) moves on
  // by one.
  explicit ImportFolder(const QString& zipPath) {
    const QString root = importedRoot();
    makePrivateDirs(root);
    const QString base = QFileInfo(zipPath).completeBaseName();
    qint64 ms = Clock::now().toMSecsSinceEpoch();
    for (int tries = 0; tries < 1000; ++tries, ++ms) {
      const QString finalName = base + u'_' + QString::number(ms);
      const QString finalPath = QDir(root).filePath(finalName);
      const QString working = QDir(root).filePath(workingName(finalName));
      if (QFileInfo::exists(finalPath) || QFileInfo::exists(working)) continue;
      auto lock = lockFor(working);
      if (!lock->tryLock(0)) continue;
      // Looked at again under the lock: another run may have just finished.
      if (QFileInfo::exists(finalPath) || QFileInfo::exists(working)) continue;
      makePrivateDirs(working);
      final_ = finalPath;
      working_ = working;
      lock_ = std::move(lock);
      return;
    }
    throw FileSystemError(QStringLiteral("No free name for the import folder"), root);
  }
  ~ImportFolder() {
    if (!finished_ && !working_.isEmpty()) removeTree(working_);
  }
  ImportFolder(const ImportFolder&) = delete;
  ImportFolder& operator=(const ImportFolder&) = delete;

  const QString& working() const { return working_; }

  // Moves the whole folder to its final name and returns that.
  QString finish() {
    // A rename would replace an empty folder of that name without a word.
    if (QFileInfo::exists(final_)) throw FileSystemError(QStringLiteral("The import folder already exists"), final_);
    renameOver(working_, final_);
    finished_ = true;
    return final_;
  }

 private:
  QString final_;
  QString working_;
  std::unique_ptr<QLockFile> lock_;
  bool finished_ = false;
};

// Refuses, before anything is written, an archive whose entries to unpack
// declare more bytes than the disk under "imported" has left.
void requireRoom(qint64 needed) {
  const qint64 available = FreeSpace::availableAt(importedRoot());
  if (available < 0 || needed <= available) return;
  throw BackupFormatError(
      S::errBackupNoSpace(FreeSpace::mebibytesRoundedUp(needed), FreeSpace::mebibytesRoundedDown(available)));
}

}  // namespace

void sweepStaleImports(const QString& applicationSupport) {
  try {
    const QString root = applicationSupport.isEmpty()
                             ? importedRoot()
                             : QDir(applicationSupport).filePath(QStringLiteral("imported"));
    if (!QFileInfo(root).isDir()) return;
    const QFileInfoList entries =
        QDir(root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& fi : entries) {
      const QString name = fi.fileName();
      if (isWorkingName(name) && fi.isDir() && !fi.isSymLink()) {
        auto lock = lockFor(fi.absoluteFilePath());
        if (!lock->tryLock(0)) continue;  // its import is still running
        removeTree(fi.absoluteFilePath());
      } else if (name.endsWith(QStringLiteral(".part.lock")) && isWorkingName(name.chopped(5)) &&
                 !QFileInfo::exists(fi.absoluteFilePath().chopped(5))) {
        // A lock whose folder is gone: taking and dropping it removes it
        // when its owner is dead.
        QLockFile lock(fi.absoluteFilePath());
        lock.setStaleLockTime(0);
        lock.tryLock(0);
      }
    }
  } catch (...) {
    // Best effort: a leftover that stays is swept by a later run.
  }
}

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

  // Only what will be written counts: the recordings that land inside the
  // folder, measured against a folder that does not exist yet (so only the
  // names decide, as they will in the fresh folder).
  qint64 needed = database->size;
  const QString probe = QDir(importedRoot()).filePath(QStringLiteral(".size-probe/recordings"));
  for (const ZipEntry& e : recordings)
    if (recordingEntryTarget(probe, e)) needed += e.size;
  requireRoom(needed);

  sweepStaleImports();
  ImportFolder folder(absoluteZip);
  const QString dbName = QStringLiteral("counseling.db");
  zip.extractEntry(*database, QDir(folder.working()).filePath(dbName), true);

  const QString recordingsDir = QDir(folder.working()).filePath(QStringLiteral("recordings"));
  QSet<QString> made;
  for (const ZipEntry& e : recordings) {
    const std::optional<QString> target = recordingEntryTarget(recordingsDir, e);
    if (!target) continue;
    const QString parent = QFileInfo(*target).absolutePath();
    if (!made.contains(parent)) {
      makePrivateDirs(parent);
      made.insert(parent);
    }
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

  const QString finalDir = folder.finish();
  result.db = AppDatabase::openAt(QDir(finalDir).filePath(dbName), passphrase);
  result.dir = finalDir;
  result.id = absoluteZip;
  return result;
}

}  // namespace talvoren
