#include "data/workspace/workspace_backup.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/clock.h"
#include "core/time_format.h"
#include "db/database.h"
#include "platform/file_io.h"

namespace talvoren {
namespace {

constexpr int kMaxNameMoves = 60;
const QString kBuildingPrefix = QStringLiteral(".tmp_");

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

bool nameTaken(const QString& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(toFsPath(path), ec);
  if (status.type() != std::filesystem::file_type::not_found) {
    if (ec) throw FileSystemError(QString::fromStdString(ec.message()), path);
    return true;
  }
  return false;
}

struct SnapshotFolder {
  QString dated;     // the dated name it takes when whole
  QString building;  // where it is made until then
};

// Claims the first free name from now on, a second later each time a name is
// taken: neither the dated folder nor its building folder may exist. The
// building folder is created exclusively, so two writers never share one.
SnapshotFolder claimSnapshotFolder(const QString& backups, const QString& tag) {
  QDateTime t = Clock::now();
  QString candidate;
  for (int move = 0; move <= kMaxNameMoves; ++move, t = t.addSecs(1)) {
    const QString name = tag + u'_' + fileStamp(t);
    candidate = QDir(backups).filePath(name);
    if (nameTaken(candidate)) continue;
    const QString building = QDir(backups).filePath(WorkspaceBackup::_buildingName(name));
    if (createPrivateFolderIfFree(building)) return SnapshotFolder{candidate, building};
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

QString WorkspaceBackup::_buildingName(const QString& snapshotName) { return kBuildingPrefix + snapshotName; }

bool WorkspaceBackup::_isBuildingName(const QString& folderName) { return folderName.startsWith(kBuildingPrefix); }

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
  try {
    makePrivateDirs(backups);
  } catch (const FileSystemError& e) {
    throw FileSystemError(QStringLiteral("backups 폴더를 만들 수 없습니다"), backups, e.systemError());
  }

  const SnapshotFolder folder = claimSnapshotFolder(backups, tag);
  try {
    const QString copy = QDir(folder.building).filePath(db.fileName());
    qint64 expected = -1;
    qint64 copied = -1;
    if (live && !live->isClosed()) {
      expected = live->copyHeldFile(copy);  // no checkpoint rewrites the file meanwhile
      copied = QFileInfo(copy).size();
    } else {
      expected = QFileInfo(dbPath).size();
      copied = copyFileBytes(dbPath, copy);
    }
    syncFile(copy);  // after the hold: the bytes are taken, only the disk write is left
    std::function<void(const QString&)> hook;
    {
      std::lock_guard lock(hookMutex());
      hook = copyHook();
    }
    if (hook) {
      hook(copy);
      copied = QFileInfo(copy).size();
    }
    if (copied != expected)
      throw FileSystemError(QStringLiteral("스냅샷 사본의 크기가 원본과 다릅니다"),
                            QDir(folder.dated).filePath(db.fileName()));

    const QString key = QDir(home).filePath(QStringLiteral("db.key"));
    if (QFileInfo::exists(key)) copyFileSynced(key, QDir(folder.building).filePath(QStringLiteral("db.key")));

    // The names of the files written into the folder survive a power cut
    // before the folder takes its final name.
    if (!syncFolder(folder.building))
      throw FileSystemError(QStringLiteral("스냅샷 폴더를 디스크에 기록하지 못했습니다"), folder.building);
    renameOver(folder.building, folder.dated);  // also syncs "backups"
  } catch (...) {
    removeTree(folder.building);  // no half-made snapshot is left to be listed or restored
    throw;
  }

  prune(backups, tag, keep, folder.dated, spareFolder);
  return folder.dated;
}

std::vector<UnfinishedSnapshot> WorkspaceBackup::removeUnfinished(const QString& dbPath) {
  std::vector<UnfinishedSnapshot> out;
  const QDir backups(QDir(QFileInfo(dbPath).absolutePath()).filePath(QStringLiteral("backups")));
  if (!backups.exists()) return out;
  for (const QFileInfo& fi : backups.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
    if (!_isBuildingName(fi.fileName())) continue;
    out.push_back(UnfinishedSnapshot{fi.fileName(), removeTree(fi.filePath())});
  }
  return out;
}

}  // namespace talvoren
