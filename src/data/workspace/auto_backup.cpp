#include "data/workspace/auto_backup.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

#include "core/clock.h"
#include "core/json_writer.h"
#include "core/time_format.h"
#include "core/zip_archive.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"

namespace talvoren {
namespace {

std::atomic<bool> running{false};
std::atomic<bool> sweptThisProcess{false};

const QString kStagingPrefix = QStringLiteral("talvoren_auto_");
// A staging folder younger than this may still be another instance's.
constexpr qint64 kStaleStagingSecs = 6 * 3600;

const QString kNote = QStringLiteral("복원: 설정 → 파일에서 복원. 같은 PC의 db.key로 열립니다(키 미포함).");

QByteArray manifest(const QDateTime& now) {
  JsonWriter w;
  w.beginObject()
      .member(QStringLiteral("app"), "casewick")
      .member(QStringLiteral("type"), "auto_backup")
      .member(QStringLiteral("createdAt"), isoLocalTime(now))
      .member(QStringLiteral("note"), kNote)
      .endObject();
  return w.toUtf8();
}

// What killed runs leave in the backup folder: the ZIP layer's ".part" file
// and, from inside its commit, libzip's "<name>.part.XXXXXX". Neither ever
// has the ".zip" ending, so they are never counted as backups; they only take
// room, and one from an earlier day would never be replaced.
void removeUnfinished(const QString& folder) {
  // Built per run, not kept in a static: a run still going on a pool thread
  // when the program ends must not meet an object already destroyed.
  const QRegularExpression leftover(QStringLiteral("^auto_\\d{8}\\.zip\\.part(\\.[A-Za-z0-9]{6})?$"));
  for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System))
    if (leftover.match(fi.fileName()).hasMatch()) removeQuietly(fi.absoluteFilePath());
}

// Staging folders in the temporary folder that a killed run of an earlier
// release left behind (runs staged a copy of the database there before they
// streamed it from the held file). Best effort.
void removeStaleStaging() { removeStaleFolders(AppPaths::temporary(), kStagingPrefix, kStaleStagingSecs); }

void prune(const QString& folder) {
  const QRegularExpression backupName(QStringLiteral("^auto_\\d{8}\\.zip$"));
  QStringList names;
  for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
    if (backupName.match(fi.fileName()).hasMatch()) names << fi.fileName();
  std::sort(names.begin(), names.end());
  for (qsizetype i = 0; i + AutoBackup::kKeep < names.size(); ++i) removeQuietly(QDir(folder).filePath(names[i]));
}

void run(const std::shared_ptr<AppDatabase>& db, const QString& workspaceDir) {
  const QDateTime now = Clock::now();
  const QString folder = AutoBackup::folderPath();
  const QString target =
      QDir(folder).filePath(QStringLiteral("auto_") + now.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".zip"));
  if (QFileInfo::exists(target) || !db) return;
  removeUnfinished(folder);
  removeStaleStaging();
  const QString dbPath = QDir(workspaceDir).filePath(QStringLiteral("local.db"));

  // The archive is written while the database file is held steady (its log
  // written back and emptied first), so "local.db" alone is the whole
  // database; a log that stays busy ends the run. The file streams from the
  // held connection straight into the archive, stored: its pages are
  // encrypted and do not compress. The file is looked for first: a
  // statement on a handle whose file is missing would create it.
  if (!QFileInfo(dbPath).isFile()) return;
  // Owner-only like every backup archive: the documents folder is often
  // readable by others, and the file names the workspace's contents.
  ZipWriter zip(target, kPrivateFileMode);
  db->withHeldFile([&](const AppDatabase::HeldFile& file) {
    zip.addReader(QStringLiteral("local.db"), file.size(),
                  [&file](qint64 at, char* data, qint64 n) { file.read(at, data, n); }, ZipCompression::stored());
    zip.addBytes(QStringLiteral("manifest.json"), manifest(now), ZipCompression::deflate(6));
    zip.commit();
  });

  prune(folder);
}

}  // namespace

QString AutoBackup::folderLocation() {
  QString base = AppPaths::documents();
  if (base.isEmpty()) base = AppPaths::applicationSupport();
  return QDir(base).filePath(QStringLiteral("Talvoren Backups"));
}

QString AutoBackup::folderPath() {
  const QString folder = folderLocation();
  QDir().mkpath(folder);
  return folder;
}

void AutoBackup::runIfDue(std::shared_ptr<AppDatabase> db, const QString& workspaceDir) {
  if (running.exchange(true)) return;
  try {
    // Once per process even when today's file exists: a run killed on an
    // earlier start may have left its staging copy of the database behind.
    if (!sweptThisProcess.exchange(true)) removeStaleStaging();
    run(db, workspaceDir);
  } catch (...) {
    // Every failure ends the run silently; the next call tries again.
  }
  running.store(false);
}

}  // namespace talvoren
