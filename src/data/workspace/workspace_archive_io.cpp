// The PC backup archive: exporting the whole local workspace into one zip
// and restoring the workspace from such a zip or from an automatic backup.

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/free_space.h"
#include "core/json_writer.h"
#include "core/time_format.h"
#include "core/zip_archive.h"
#include "data/workspace/archive_errors.h"
#include "data/workspace/error_log.h"
#include "data/workspace/key_store.h"
#include "data/workspace/workspace_archive.h"
#include "data/workspace/workspace_backup.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"
#include "platform/safe_path.h"
#include "platform/sync_together.h"
#include "platform/thread_group.h"

namespace talvoren {
namespace {

constexpr qint64 kMaxJsonBytes = 1 << 20;
const QStringList kDatabaseFiles = {QStringLiteral("local.db"), QStringLiteral("local.db-wal"),
                                    QStringLiteral("local.db-shm")};

// Staging folders in the temporary folder that a killed export left behind;
// one younger than this may still belong to an export of another instance.
constexpr qint64 kStaleStagingSecs = 6 * 3600;
const QString kExportStagingPrefix = QStringLiteral("talvoren_export_");

void removeStaleExportStaging() { removeStaleFolders(AppPaths::temporary(), kExportStagingPrefix, kStaleStagingSecs); }

// What a killed export leaves beside the chosen path besides its ".part"
// file: the ZIP layer's own transient file and libzip's half-written one
// from inside the commit ("<name>.part.part" and "<name>.part.part.XXXXXX").
void removeKilledExportLeftovers(const QString& targetPath) {
  const QFileInfo target(targetPath);
  const QRegularExpression leftover(u'^' + QRegularExpression::escape(target.fileName()) +
                                    QStringLiteral("\\.part(\\.part(\\.[A-Za-z0-9]{6})?)?$"));
  for (const QFileInfo& fi :
       QDir(target.absolutePath()).entryInfoList({target.fileName() + QStringLiteral(".part*")},
                                                 QDir::Files | QDir::Hidden | QDir::System))
    if (leftover.match(fi.fileName()).hasMatch()) removeQuietly(fi.absoluteFilePath());
}

QString megabytes(double mb) { return QString::number(mb, 'f', 1); }

// Every file below the workspace's "recordings", as entry names relative to
// the workspace folder with "/" separators, sorted.
QStringList recordingFiles(const QString& workspaceDir) {
  QStringList names;
  const QString root = QDir(workspaceDir).filePath(QStringLiteral("recordings"));
  if (!QFileInfo(root).isDir()) return names;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) names << QDir(workspaceDir).relativeFilePath(it.next());
  names.sort();
  return names;
}

QByteArray keysJson(const QString& passphrase) {
  JsonWriter w;
  w.beginObject().member(QStringLiteral("db_passphrase"), passphrase).endObject();
  return w.toUtf8();
}

QByteArray exportManifest(const QDateTime& createdAt, bool checkpointed) {
  JsonWriter w;
  w.beginObject()
      .member(QStringLiteral("app"), "casewick")
      .member(QStringLiteral("type"), "desktop_workspace")
      .member(QStringLiteral("version"), 1)
      .member(QStringLiteral("createdAt"), isoLocalTime(createdAt))
      .member(QStringLiteral("checkpointed"), checkpointed)
      .endObject();
  return w.toUtf8();
}

// Opens the database at `path` with `passphrase` and runs the statement that
// unlocks it; with `fold` the write-ahead log is then folded into the file
// (a checkpoint kept busy counts as failed). Throws the error.
void testOpen(const QString& path, const QString& passphrase, bool fold, DatabaseOrigin origin) {
  auto db = AppDatabase::openAt(path, passphrase, origin);
  try {
    db->select(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
    if (fold && !db->checkpointTruncate())
      throw SqlError("the write-ahead log could not be folded into the database (busy)");
  } catch (...) {
    db->close();
    throw;
  }
  db->close();
}


std::optional<QString> textMember(const QJsonObject& o, const QString& name) {
  const QJsonValue v = o.value(name);
  if (v.isUndefined() || v.isNull()) return std::nullopt;
  if (!v.isString()) throw std::runtime_error("manifest.json: \"" + name.toStdString() + "\" is not text");
  return v.toString();
}

std::optional<QString> backupPassphrase(const ZipReader& zip) {
  const std::optional<ZipEntry> keys = zip.find(QStringLiteral("keys.json"));
  if (!keys || keys->isSymlink) return std::nullopt;
  try {
    const QJsonDocument doc = QJsonDocument::fromJson(zip.read(*keys, kMaxJsonBytes));
    const QJsonValue pass = doc.object().value(QStringLiteral("db_passphrase"));
    if (pass.isString()) return pass.toString();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Removes the staging folder when the restore ends, whatever happens.
struct StagingFolder {
  explicit StagingFolder(QString p) : path(std::move(p)) {}
  ~StagingFolder() { removeTree(path); }
  QString path;
};


// Writes each of `entries` to its ".part" file in `parts`, the entries
// shared out between the readers given (one thread each, null ones left
// out), every file sent on to the disk as soon as it is written. Raises the
// first failure once every thread has stopped.
void unpackSideBySide(const std::vector<const ZipReader*>& readers, const std::vector<const ZipEntry*>& entries,
                      const QStringList& parts) {
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<const ZipReader*> used{readers[0]};
  for (size_t r = 1; r < readers.size(); ++r)
    if (readers[r]) used.push_back(readers[r]);
  runTogether(static_cast<int>(used.size()), [&](int reader) {
    const ZipReader& zip = *used[static_cast<size_t>(reader)];
    for (size_t i = next++; i < entries.size() && !failed; i = next++) {
      try {
        const QString& part = parts[static_cast<qsizetype>(i)];
        zip.extractEntryTo(*entries[i], part);
        startWriteBack(part);
      } catch (...) {
        failed = true;
        throw;
      }
    }
  });
}

// Puts one batch of restored recordings in place on a thread of its own:
// their ".part" files synced together, then each renamed over its target.
// One batch at a time; a new one waits for the one before.
class BatchPlacer {
 public:
  BatchPlacer() = default;
  ~BatchPlacer() { abandon(); }
  BatchPlacer(const BatchPlacer&) = delete;
  BatchPlacer& operator=(const BatchPlacer&) = delete;

  // Raises what stopped the batch before.
  void start(QStringList parts, QStringList targets) {
    wait();
    parts_ = std::move(parts);
    targets_ = std::move(targets);
    held_ = QSet<QString>(targets_.begin(), targets_.end());
    thread_ = std::thread([this] {
      try {
        syncTogether(parts_);
        for (qsizetype i = 0; i < parts_.size(); ++i) renameOver(parts_[i], targets_[i], false);
      } catch (...) {
        failure_ = std::current_exception();
      }
    });
  }
  // Whether the batch under way has `target`.
  bool holds(const QString& target) const { return held_.contains(target); }
  // Returns once the batch under way is in place; raises what stopped it.
  void wait() {
    if (thread_.joinable()) thread_.join();
    held_.clear();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    parts_.clear();
    targets_.clear();
  }
  // After a failure: waits for the batch under way and removes its ".part"
  // files that did not take their places.
  void abandon() noexcept {
    if (thread_.joinable()) thread_.join();
    for (const QString& part : parts_) removeQuietly(part);
    parts_.clear();
    targets_.clear();
    held_.clear();
    failure_ = nullptr;
  }

 private:
  QStringList parts_;
  QStringList targets_;
  QSet<QString> held_;
  std::exception_ptr failure_;
  std::thread thread_;
};

const QString kRecordingsMayBeReplaced =
    QStringLiteral("기록(내담자·축어록·요약·일지)은 그대로이지만, 녹음 파일은 백업에 있던 것으로 이미 교체됐을 수 있습니다: ");

}  // namespace

QString WorkspaceArchive::suggestedBackupName() {
  return QStringLiteral("counseling_pc_backup_") + _stamp(Clock::now()) + QStringLiteral(".zip");
}

QString WorkspaceArchive::exportBackup(const QString& workspaceDir, const std::shared_ptr<AppDatabase>& db,
                                       const QString& targetPath) {
  const QDir workspace(workspaceDir);
  // The key first: a backup without a readable key is never written.
  const std::optional<QString> passphrase = KeyStore::readRaw(workspaceDir);
  if (!passphrase || passphrase->trimmed().isEmpty())
    throw BadStateError(
        "작업공간 키(db.key)를 읽을 수 없어 백업을 중단했습니다. 키 없는 백업은 나중에 열 수 없습니다.");

  removeStaleExportStaging();
  const QString dbPath = workspace.filePath(QStringLiteral("local.db"));
  // The archive goes to the chosen path + ".part" and takes the chosen name
  // only after its database has been shown to open with the key it carries.
  // It is owner-only from its first byte: "keys.json" holds the passphrase in
  // the clear. The database's pages are encrypted and do not compress, so
  // its files are stored, like the recording chunks.
  const QString part = targetPath + QStringLiteral(".part");
  removeKilledExportLeftovers(targetPath);
  const auto writeArchive = [&](const std::function<void(ZipWriter&)>& addDatabase, bool checkpointed) {
    ZipWriter zip(part, kPrivateFileMode);
    addDatabase(zip);
    for (const QString& name : recordingFiles(workspaceDir))
      zip.addFile(name, workspace.filePath(name),
                  name.endsWith(QStringLiteral(".enc")) ? ZipCompression::stored() : ZipCompression::deflate(6));
    zip.addBytes(QStringLiteral("keys.json"), keysJson(*passphrase), ZipCompression::deflate(6));
    zip.addBytes(QStringLiteral("manifest.json"), exportManifest(Clock::now(), checkpointed),
                 ZipCompression::deflate(6));
    zip.commit();
  };
  const auto provenToOpen = [&](const QString& database) {
    try {
      testOpen(database, *passphrase, false, DatabaseOrigin::Own);
    } catch (const std::exception& e) {
      throw BadStateError("작업공간 키(db.key)로 데이터베이스를 열 수 없어 백업을 중단했습니다: " +
                          std::string(e.what()));
    }
  };
  try {
    if (db && QFileInfo(dbPath).isFile()) {
      // With a live handle the file streams into the archive while it is
      // held steady (log emptied, file unchanged meanwhile), so "local.db"
      // alone is the whole database and "checkpointed" is true. The key is
      // proven on the live file while it is held, so on the bytes the
      // archive takes; the proof's key derivation runs beside the writing.
      db->withHeldFile([&](const AppDatabase::HeldFile& file) {
        std::future<void> proof = std::async(std::launch::async, [&] { provenToOpen(dbPath); });
        try {
          writeArchive([&file](ZipWriter& zip) {
            zip.addReader(QStringLiteral("local.db"), file.size(),
                          [&file](qint64 at, char* data, qint64 n) { file.read(at, data, n); },
                          ZipCompression::stored());
          }, true);
        } catch (...) {
          proof.wait();
          throw;
        }
        proof.get();
      });
    } else if (db) {
      writeArchive([](ZipWriter&) {}, false);
    } else {
      // Without one (the local workspace is closed) the files as they lie,
      // copied first into a private folder so that the archive and the
      // proof of the key see the same bytes.
      QTemporaryDir staging(QDir(AppPaths::temporary()).filePath(kExportStagingPrefix + QStringLiteral("XXXXXX")));
      if (!staging.isValid())
        throw FileSystemError(QStringLiteral("cannot create a staging folder"), AppPaths::temporary());
      QStringList databaseEntries;
      for (const QString& name : kDatabaseFiles) {
        if (!QFileInfo(workspace.filePath(name)).isFile()) continue;
        copyFileBytes(workspace.filePath(name), staging.filePath(name));
        databaseEntries << name;
      }
      writeArchive([&](ZipWriter& zip) {
        for (const QString& name : databaseEntries)
          zip.addFile(name, staging.filePath(name),
                      name == QStringLiteral("local.db-shm") ? ZipCompression::deflate(6) : ZipCompression::stored());
      }, false);
      if (databaseEntries.contains(QStringLiteral("local.db"))) provenToOpen(staging.filePath(QStringLiteral("local.db")));
    }
    renameOver(part, targetPath);
  } catch (...) {
    removeQuietly(part);
    throw;
  }
  return targetPath;
}

void WorkspaceArchive::_requireWorkspaceArchive(const ZipReader& archive) {
  const std::optional<ZipEntry> entry = archive.find(QStringLiteral("manifest.json"));
  if (!entry) throw InvalidWorkspaceArchiveException(QStringLiteral("manifest.json이 없습니다(작업공간 백업 아님)."));
  QJsonObject manifest;
  {
    QString error;
    try {
      QJsonParseError parse{};
      const QJsonDocument doc = QJsonDocument::fromJson(archive.read(*entry, kMaxJsonBytes), &parse);
      if (parse.error != QJsonParseError::NoError)
        error = parse.errorString();
      else if (!doc.isObject())
        error = QStringLiteral("not a JSON object");
      else
        manifest = doc.object();
    } catch (const ZipError& e) {
      error = e.reason();
    }
    if (!error.isNull())
      throw InvalidWorkspaceArchiveException(QStringLiteral("manifest.json을 읽을 수 없습니다: ") + error);
  }
  const std::optional<QString> app = textMember(manifest, QStringLiteral("app"));
  const std::optional<QString> type = textMember(manifest, QStringLiteral("type"));
  if (app == QStringLiteral("fernquill")) throw PhoneBackupSelectedException();
  if (app == QStringLiteral("casewick") &&
      (type == QStringLiteral("desktop_workspace") || type == QStringLiteral("auto_backup")))
    return;
  throw InvalidWorkspaceArchiveException(QStringLiteral("PC 작업공간 백업이 아닙니다(app=") +
                                         app.value_or(QStringLiteral("null")) + QStringLiteral(", type=") +
                                         type.value_or(QStringLiteral("null")) + QStringLiteral(")."));
}

void WorkspaceArchive::restoreFromFile(const QString& workspaceDir, const QString& zipPath) {
  const QDir workspace(workspaceDir);
  std::unique_ptr<ZipReader> zip;
  try {
    zip = std::make_unique<ZipReader>(zipPath);
  } catch (const ZipFileError&) {
    throw;
  } catch (const ZipError& e) {
    throw InvalidWorkspaceArchiveException(QStringLiteral("zip 파일을 열 수 없습니다: ") + e.reason());
  }
  _requireWorkspaceArchive(*zip);

  // What the archive says it unpacks to must fit before anything is written:
  // the database files staged, the recordings that land inside the
  // workspace, and the staged database once more as it is copied into place.
  {
    const QString recordingsDir = workspace.filePath(QStringLiteral("recordings"));
    qint64 needed = 0;
    for (const QString& name : kDatabaseFiles) {
      const std::optional<ZipEntry> entry = zip->find(name);
      if (!entry || entry->isSymlink) continue;
      needed += entry->size;
      if (name == QStringLiteral("local.db")) needed += entry->size;
    }
    for (const ZipEntry& e : zip->entries())
      if (e.normalizedName().startsWith(kRecordingsEntryPrefix) && recordingEntryTarget(recordingsDir, e))
        needed += e.size;
    const qint64 available = FreeSpace::availableAt(workspaceDir);
    if (available >= 0 && needed > available)
      throw InvalidWorkspaceArchiveException(
          QStringLiteral("백업을 풀 디스크 공간이 부족합니다(필요 ") +
          megabytes(FreeSpace::mebibytesRoundedUp(needed)) + QStringLiteral(" MB, 남은 공간 ") +
          megabytes(FreeSpace::mebibytesRoundedDown(available)) +
          QStringLiteral(" MB). 작업공간은 바뀌지 않았습니다."));
  }

  const QString dbPath = workspace.filePath(QStringLiteral("local.db"));
  // The snapshot of the database as it stands reaches the disk while the
  // backup's own is staged and tried; nothing of the workspace changes
  // before both are done.
  // Beside the caller's steps; whatever way the restore leaves, it has ended first.
  ThreadGroup snapshot;
  snapshot.start([&] { WorkspaceBackup::copySnapshot(dbPath, 5, QStringLiteral("prerestore"), true); });

  // Stage the database and prove it opens before anything of the workspace
  // is replaced.
  StagingFolder staging(workspace.filePath(QStringLiteral(".restore_tmp")));
  removeTree(staging.path);
  makePrivateDirs(staging.path);
  const QString stagedDb = QDir(staging.path).filePath(QStringLiteral("local.db"));
  bool haveDatabase = false;
  for (const QString& name : kDatabaseFiles) {
    const std::optional<ZipEntry> entry = zip->find(name);
    if (!entry || entry->isSymlink) continue;
    zip->extractEntry(*entry, QDir(staging.path).filePath(name), true);
    if (name == QStringLiteral("local.db")) haveDatabase = true;
  }
  if (!haveDatabase) throw InvalidWorkspaceArchiveException(QStringLiteral("백업에 local.db가 없습니다."));

  std::optional<QString> passphrase = backupPassphrase(*zip);
  if (!passphrase || passphrase->trimmed().isEmpty()) passphrase = KeyStore::readRaw(workspaceDir);
  if (!passphrase || passphrase->trimmed().isEmpty())
    throw InvalidWorkspaceArchiveException(
        QStringLiteral("복호화 키가 없습니다(백업에도, 이 PC에도). 이 백업은 열 수 없습니다."));

  // The file came from outside: it is checked as a foreign one before the
  // workspace adopts it as its own.
  try {
    testOpen(stagedDb, *passphrase, true, DatabaseOrigin::Foreign);
  } catch (const std::exception& e) {
    const auto* refused = dynamic_cast<const ForeignFileError*>(&e);
    throw InvalidWorkspaceArchiveException(
        QStringLiteral("복원한 데이터를 열 수 없어 중단했습니다. 작업공간(기록·녹음 파일·키)은 바뀌지 않았습니다: ") +
        (refused ? foreignFileText(*refused) : QString::fromStdString(e.what())));
  }
  removeQuietly(stagedDb + QStringLiteral("-wal"));
  removeQuietly(stagedDb + QStringLiteral("-shm"));
  const qint64 stagedSize = QFileInfo(stagedDb).size();
  snapshot.finish();

  // From here on the workspace changes: the recordings first, then the key,
  // then the database through "local.db.part" and a rename.
  // The recordings are written beside their places a batch at a time; a
  // batch reaches the disk together, and only then does each file take its
  // place: every file is the old one or the whole new one, whenever the run
  // ends. A batch is bounded, so that old and new files side by side never
  // take much more room than one at a time would.
  constexpr qint64 kBatchBytes = qint64(256) << 20;
  QStringList parts;
  // The batch before, synced and put in place on a thread of its own while
  // the next one is written.
  BatchPlacer placer;
  try {
    const QString recordingsDir = workspace.filePath(QStringLiteral("recordings"));
    QStringList targets;
    std::vector<const ZipEntry*> entries;  // the batch's, beside `parts`
    QSet<QString> inBatch;
    QStringList folders;
    QSet<QString> knownFolders;
    qint64 batchBytes = 0;
    // A second reader: a batch is unpacked by two threads side by side.
    std::unique_ptr<ZipReader> second;
    const auto putInPlace = [&] {
      if (!second && entries.size() > 1) second = zip->reopen();
      unpackSideBySide({zip.get(), second.get()}, entries, parts);
      // The batch before may have failed: its failure comes out here, while
      // `parts` still names this batch's files for the clean-up.
      placer.wait();
      placer.start(std::move(parts), std::move(targets));
      parts.clear();
      targets.clear();
      entries.clear();
      inBatch.clear();
      batchBytes = 0;
    };
    for (const ZipEntry& e : zip->entries()) {
      if (!e.normalizedName().startsWith(kRecordingsEntryPrefix)) continue;
      const std::optional<QString> target = recordingEntryTarget(recordingsDir, e);
      if (!target) continue;
      // A later entry of the same name replaces the earlier one, once that
      // one is in place.
      if (inBatch.contains(*target)) putInPlace();
      if (placer.holds(*target)) placer.wait();
      const QString folder = QFileInfo(*target).absolutePath();
      makePrivateDirs(folder);
      if (!knownFolders.contains(folder)) {
        knownFolders.insert(folder);
        folders << folder;
      }
      const QString part = *target + QStringLiteral(".part");
      targets << *target;
      inBatch.insert(*target);
      parts << part;
      entries.push_back(&e);
      batchBytes += e.size;
      if (batchBytes >= kBatchBytes) putInPlace();
    }
    putInPlace();
    placer.wait();
    syncTogether({}, folders);
  } catch (const std::exception& e) {
    placer.abandon();
    for (const QString& part : parts) removeQuietly(part);
    throw RestoreIncompleteException(QStringLiteral("녹음 파일을 복원하던 중 중단했습니다. ") + kRecordingsMayBeReplaced +
                                     QString::fromStdString(e.what()));
  }

  std::optional<QString> remembered;
  try {
    remembered = KeyStore::readRaw(workspaceDir);
    KeyStore::write(workspaceDir, *passphrase);
  } catch (const std::exception& e) {
    throw RestoreIncompleteException(QStringLiteral("키를 바꾸지 못해 중단했습니다. ") + kRecordingsMayBeReplaced +
                                     QString::fromStdString(e.what()));
  }

  const QString part = dbPath + QStringLiteral(".part");
  try {
    // The staged file, shown to open, takes the ".part" name by a rename on
    // the workspace's own disk; a copy only where that cannot be done.
    try {
      syncFile(stagedDb);
      renameOver(stagedDb, part, false);
    } catch (const FileSystemError&) {
      const qint64 copied = copyFileSynced(stagedDb, part);
      if (copied != stagedSize)
        throw FileSystemError(QStringLiteral("복원할 데이터베이스 사본의 크기가 다릅니다"), part);
    }
    // The old log must not meet the new file.
    for (const QString& side : {QStringLiteral("local.db-wal"), QStringLiteral("local.db-shm")}) {
      removeQuietly(workspace.filePath(side));
      if (QFileInfo::exists(workspace.filePath(side)))
        throw FileSystemError(QStringLiteral("이전 로그 파일을 지우지 못했습니다"), workspace.filePath(side));
    }
    renameOver(part, dbPath);
  } catch (const std::exception& e) {
    removeQuietly(part);
    if (remembered && !remembered->trimmed().isEmpty()) {
      try {
        KeyStore::write(workspaceDir, *remembered);
      } catch (...) {
      }
    }
    throw RestoreIncompleteException(QStringLiteral("데이터베이스를 바꾸지 못해 중단했습니다. ") +
                                     kRecordingsMayBeReplaced + QString::fromStdString(e.what()));
  }
  zip.reset();
}

}  // namespace talvoren
