#include "data/workspace/backup_import.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>

#include <filesystem>
#include <memory>
#include <system_error>

#include "core/clock.h"
#include "core/free_space.h"
#include "core/zip_archive.h"
#include "data/link/phone_bundle.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"
#include "platform/safe_path.h"
#include "texts/app_strings.h"

namespace talvoren {
namespace {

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

  const PhoneZipEntries found = findPhoneEntries(zip);
  if (!found.database) throw BackupFormatError(S::errBackupNoDb());
  if (!found.keys) throw BackupFormatError(S::errBackupNoKeys());
  const ZipEntry& database = *found.database;
  const std::vector<ZipEntry>& recordings = found.recordings;

  PhoneKeys keys;
  try {
    keys = decodePhoneKeys(zip.read(*found.keys, kMaxPhoneJsonBytes));
  } catch (const PhoneJsonError& e) {
    throw BackupFormatError(QString::fromStdString(e.what()));
  }
  const std::optional<QString> passphrase = keys.dbPassphrase.nonEmpty();
  if (!passphrase) throw BackupFormatError(S::errBackupEmptyKey());

  // Only what will be written counts: the recordings that land inside the
  // folder, measured against a folder that does not exist yet (so only the
  // names decide, as they will in the fresh folder).
  qint64 needed = database.size;
  const QString probe = QDir(importedRoot()).filePath(QStringLiteral(".size-probe/recordings"));
  for (const ZipEntry& e : recordings)
    if (recordingEntryTarget(probe, e)) needed += e.size;
  requireRoom(needed);

  sweepStaleImports();
  ImportFolder folder(absoluteZip);
  const QString dbName = QStringLiteral("counseling.db");
  zip.extractEntry(database, QDir(folder.working()).filePath(dbName), true);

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
  if (found.manifest) {
    try {
      result.createdAt = decodePhoneManifest(zip.read(*found.manifest, kMaxPhoneJsonBytes)).createdAt;
    } catch (const std::exception&) {
      // An unreadable manifest only loses the creation time.
    }
  }
  if (const auto fileKey = keys.fileKey.nonEmpty()) result.fileKey = decodeFileKey(*fileKey);

  const QString finalDir = folder.finish();
  // The phone's file, read as it came: defensively, and never written to
  // while it is only looked at.
  result.db = AppDatabase::openAt(QDir(finalDir).filePath(dbName), *passphrase, DatabaseOrigin::Foreign);
  result.dir = finalDir;
  result.id = absoluteZip;
  return result;
}

}  // namespace talvoren
