#include "data/workspace/workspace_archive.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include "core/time_format.h"
#include "data/workspace/key_store.h"
#include "data/workspace/workspace_backup.h"
#include "platform/file_io.h"

namespace talvoren {

std::vector<SnapshotInfo> WorkspaceArchive::listSnapshots(const QString& workspaceDir) {
  std::vector<SnapshotInfo> out;
  const QDir backups(QDir(workspaceDir).filePath(QStringLiteral("backups")));
  if (!backups.exists()) return out;
  for (const QFileInfo& fi : backups.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
    const QString name = fi.fileName();
    if (WorkspaceBackup::_isBuildingName(name)) continue;  // a snapshot not yet whole
    const qsizetype cut = name.indexOf(u'_');
    if (cut < 0) continue;
    const std::optional<QDateTime> time = _parseStamp(name.mid(cut + 1));
    if (!time) continue;
    out.push_back(SnapshotInfo{fi.filePath(), name.left(cut), *time});
  }
  std::sort(out.begin(), out.end(), [](const SnapshotInfo& a, const SnapshotInfo& b) {
    if (a.time != b.time) return a.time > b.time;
    return a.dir > b.dir;
  });
  return out;
}

std::optional<QDateTime> WorkspaceArchive::_parseStamp(const QString& text) { return parseFileStamp(text); }

QString WorkspaceArchive::_stamp(const QDateTime& time) { return fileStamp(time); }

void WorkspaceArchive::restoreSnapshot(const QString& workspaceDir, const SnapshotInfo& snapshot,
                                       const RestoreSnapshotOptions& options) {
  const QDir workspace(workspaceDir);
  const QDir source(snapshot.dir);
  const QString localDb = workspace.filePath(QStringLiteral("local.db"));
  const QString snapshotDb = source.filePath(QStringLiteral("local.db"));

  // Everything that can refuse the restore is checked before anything changes.
  if (!QFileInfo(snapshotDb).isFile())
    throw FileSystemError(QStringLiteral("스냅샷에 local.db가 없어 복원할 수 없습니다"), snapshot.dir);
  std::optional<QString> adopted;
  std::optional<QString> previous;
  if (options.restoreKey) {
    const std::optional<QString> snapshotKey = KeyStore::readKeyFile(source.filePath(QStringLiteral("db.key")));
    if (snapshotKey) {
      previous = KeyStore::readRaw(workspaceDir);
      if (previous != snapshotKey) adopted = snapshotKey;
    }
  }
  if (options.preSnapshot)
    WorkspaceBackup::_copySnapshot(localDb, 5, QStringLiteral("prerestore"), nullptr, snapshot.dir);

  // The key goes first: when the copy fails afterwards, the old key is put back.
  if (adopted) KeyStore::write(workspaceDir, *adopted);
  try {
    const qint64 expected = QFileInfo(snapshotDb).size();
    const QString part = localDb + QStringLiteral(".part");
    const qint64 copied = copyFileSynced(snapshotDb, part);
    if (copied != expected) {
      removeQuietly(part);
      throw FileSystemError(QStringLiteral("복원 사본의 크기가 스냅샷과 다릅니다"), part);
    }
    // The old log goes only once the copy is whole (a failed copy keeps the
    // changes it holds), and before the rename, so that it is never applied
    // to the restored file.
    removeQuietly(localDb + QStringLiteral("-wal"));
    removeQuietly(localDb + QStringLiteral("-shm"));
    // A log that stays would be applied to the restored file and damage it.
    if (QFileInfo::exists(localDb + QStringLiteral("-wal"))) {
      removeQuietly(part);
      throw FileSystemError(QStringLiteral("이전 로그 파일(local.db-wal)을 지울 수 없어 복원을 중단했습니다"),
                            localDb + QStringLiteral("-wal"));
    }
    try {
      renameOver(part, localDb);
    } catch (...) {
      removeQuietly(part);
      throw;
    }
  } catch (...) {
    if (adopted && previous) {
      try {
        KeyStore::write(workspaceDir, *previous);
      } catch (...) {
      }
    }
    throw;
  }
}

}  // namespace talvoren
