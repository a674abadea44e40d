#include "data/workspace/workspace_backup.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/app_paths.h"
#include "core/time_format.h"
#include "db/database.h"
#include "platform/file_io.h"

namespace talvoren {
namespace {

constexpr int kMaxNameMoves = 60;

std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

std::mutex& hookMutex() {
  static std::mutex m;
  return m;
}
std::function<void(const QString&)>& copyHook() {
  static std::function<void(const QString&)> h;
  return h;
}

QString samePathKey(const QString& path) {
  const QFileInfo fi(path);
  const QString canonical = fi.canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(fi.absoluteFilePath()) : canonical;
}

void removeTree(const QString& path) {
  std::error_code ec;
  std::filesystem::remove_all(fsPath(path), ec);
}

// Makes the folder of the first free name from now on, a second later each
// time a name is taken.
QString makeSnapshotFolder(const QString& backups, const QString& tag) {
  QDateTime t = Clock::now();
  QString candidate;
  for (int move = 0; move <= kMaxNameMoves; ++move, t = t.addSecs(1)) {
    candidate = QDir(backups).filePath(tag + u'_' + fileStamp(t));
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(fsPath(candidate), ec);
    if (status.type() != std::filesystem::file_type::not_found) {
      if (ec) throw FileSystemError(QString::fromStdString(ec.message()), candidate);
      continue;  // taken
    }
    ec.clear();
    // Another writer may take the name between the check and here.
    if (std::filesystem::create_directory(fsPath(candidate), ec)) return candidate;
    if (ec && ec != std::errc::file_exists) throw FileSystemError(QString::fromStdString(ec.message()), candidate);
  }
  throw FileSystemError(QStringLiteral("빈 스냅샷 이름을 찾지 못했습니다"), candidate);
}

// Deletes the oldest folders of the tag until `keep` remain with the new one.
void prune(const QString& backups, const QString& tag, int keep, const QString& fresh, const QString& spare) {
  const QString prefix = tag + u'_';
  const QString freshKey = samePathKey(fresh);
  const QString spareKey = spare.isEmpty() ? QString() : samePathKey(spare);
  QStringList older;
  for (const QFileInfo& fi : QDir(backups).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
    if (!fi.fileName().startsWith(prefix)) continue;
    if (samePathKey(fi.filePath()) == freshKey) continue;
    older << fi.fileName();
  }
  std::sort(older.begin(), older.end());
  qsizetype excess = older.size() - (std::max(keep, 1) - 1);
  for (const QString& name : older) {
    if (excess <= 0) break;
    const QString path = QDir(backups).filePath(name);
    if (!spareKey.isEmpty() && samePathKey(path) == spareKey) continue;  // the one being restored
    removeTree(path);
    --excess;
  }
}

}  // namespace

void WorkspaceBackup::setCopyHookForTesting(std::function<void(const QString& copy)> hook) {
  std::lock_guard lock(hookMutex());
  copyHook() = std::move(hook);
}

void WorkspaceBackup::copySnapshot(const QString& dbPath, int keep, const QString& tag, bool verify) {
  if (verify) {
    _copySnapshot(dbPath, keep, tag);
    return;
  }
  try {
    _copySnapshot(dbPath, keep, tag);
  } catch (...) {
  }
}

void WorkspaceBackup::copySnapshot(AppDatabase* live, int keep, const QString& tag, bool verify) {
  if (!live || !live->path()) return;
  if (verify) {
    _copySnapshot(*live->path(), keep, tag, live);
    return;
  }
  try {
    _copySnapshot(*live->path(), keep, tag, live);
  } catch (...) {
  }
}

QString WorkspaceBackup::_copySnapshot(const QString& dbPath, int keep, const QString& tag, AppDatabase* live,
                                       const QString& spareFolder) {
  const QFileInfo db(dbPath);
  if (!db.isFile()) return {};
  const QString home = db.absolutePath();
  const QString backups = QDir(home).filePath(QStringLiteral("backups"));
  if (!QDir().mkpath(backups)) throw FileSystemError(QStringLiteral("backups 폴더를 만들 수 없습니다"), backups);

  const QString folder = makeSnapshotFolder(backups, tag);
  const QString copy = QDir(folder).filePath(db.fileName());
  const QString part = copy + QStringLiteral(".part");
  try {
    qint64 expected = -1;
    qint64 copied = -1;
    auto copyFile = [&] {
      expected = QFileInfo(dbPath).size();
      copied = copyFileBytes(dbPath, part);
    };
    if (live && !live->isClosed())
      live->holdFileSteady(copyFile);  // no checkpoint rewrites the file meanwhile
    else
      copyFile();
    syncFile(part);  // after the hold: the bytes are taken, only the disk write is left
    std::function<void(const QString&)> hook;
    {
      std::lock_guard lock(hookMutex());
      hook = copyHook();
    }
    if (hook) {
      hook(part);
      copied = QFileInfo(part).size();
    }
    if (copied != expected) throw FileSystemError(QStringLiteral("스냅샷 사본의 크기가 원본과 다릅니다"), copy);
    renameOver(part, copy);
  } catch (...) {
    removeTree(folder);  // no half-made snapshot is left to be listed or restored
    throw;
  }

  const QString key = QDir(home).filePath(QStringLiteral("db.key"));
  if (QFileInfo::exists(key)) copyFileAtomic(key, QDir(folder).filePath(QStringLiteral("db.key")));

  prune(backups, tag, keep, folder, spareFolder);
  return folder;
}

}  // namespace talvoren
