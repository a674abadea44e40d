#include "data/workspace/auto_backup.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>

#include "core/app_paths.h"
#include "core/json_writer.h"
#include "core/time_format.h"
#include "core/zip_archive.h"
#include "db/database.h"
#include "db/database_copy.h"
#include "platform/file_io.h"

namespace talvoren {
namespace {

std::atomic<bool> running{false};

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

void prune(const QString& folder) {
  static const QRegularExpression kName(QStringLiteral("^auto_\\d{8}\\.zip$"));
  QStringList names;
  for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name))
    if (kName.match(fi.fileName()).hasMatch()) names << fi.fileName();
  std::sort(names.begin(), names.end());
  for (qsizetype i = 0; i + AutoBackup::kKeep < names.size(); ++i) removeQuietly(QDir(folder).filePath(names[i]));
}

void run(const std::shared_ptr<AppDatabase>& db, const QString& workspaceDir) {
  const QDateTime now = Clock::now();
  const QString folder = AutoBackup::folderPath();
  const QString target =
      QDir(folder).filePath(QStringLiteral("auto_") + now.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".zip"));
  if (QFileInfo::exists(target) || !db) return;
  const QString dbPath = QDir(workspaceDir).filePath(QStringLiteral("local.db"));

  // The copy is taken while the database file is held steady (its log
  // written back and emptied first), so "local.db" alone is the whole
  // database; a log that stays busy ends the run. The file is looked for
  // first: a statement on a handle whose file is missing would create it.
  if (!QFileInfo(dbPath).isFile()) return;
  QTemporaryDir staging(QDir(AppPaths::temporary()).filePath(QStringLiteral("talvoren_auto_XXXXXX")));
  if (!staging.isValid()) return;
  const QString copy = staging.filePath(QStringLiteral("local.db"));
  copyLiveDatabase(*db, dbPath, copy);

  ZipWriter zip(target);
  zip.addFile(QStringLiteral("local.db"), copy, ZipCompression::stored());
  zip.addBytes(QStringLiteral("manifest.json"), manifest(now), ZipCompression::deflate(6));
  zip.commit();

  prune(folder);
}

}  // namespace

QString AutoBackup::folderPath() {
  QString base = AppPaths::documents();
  if (base.isEmpty()) base = AppPaths::applicationSupport();
  const QString folder = QDir(base).filePath(QStringLiteral("Talvoren Backups"));
  QDir().mkpath(folder);
  return folder;
}

void AutoBackup::runIfDue(std::shared_ptr<AppDatabase> db, const QString& workspaceDir) {
  if (running.exchange(true)) return;
  try {
    run(db, workspaceDir);
  } catch (...) {
    // Every failure ends the run silently; the next call tries again.
  }
  running.store(false);
}

}  // namespace talvoren
