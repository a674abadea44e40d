#pragma once

// The workspace's snapshots (listing and rolling back to one) and its backup
// archives.

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "data/workspace/archive_errors.h"

namespace talvoren {

class AppDatabase;
class ZipReader;

// One listed snapshot folder under "backups".
struct SnapshotInfo {
  QString dir;     // the snapshot folder
  QString tag;     // the folder name up to its first "_"
  QDateTime time;  // local time parsed from the rest of the name
};

struct RestoreSnapshotOptions {
  // Take a verified "prerestore" snapshot of the current database first.
  bool preSnapshot = true;
  // Adopt the snapshot's "db.key" when it differs from the current key.
  bool restoreKey = true;
};

class WorkspaceArchive {
 public:
  // The snapshot folders of the workspace, newest first.
  static std::vector<SnapshotInfo> listSnapshots(const QString& workspaceDir);

  // Replaces the workspace's "local.db" with the snapshot's. The database
  // must not be open. Fails before changing anything when the snapshot has no
  // "local.db", its key cannot be read, or the "prerestore" snapshot fails.
  static void restoreSnapshot(const QString& workspaceDir, const SnapshotInfo& snapshot,
                              const RestoreSnapshotOptions& options = {});

  // Writes the whole workspace (database, every recording file, the
  // passphrase) into one zip at `targetPath` and returns that path. With the
  // open local database `db`, "local.db" is copied while the handle holds the
  // file steady (its log written back and emptied first), and the manifest
  // says "checkpointed": true; without one (the local workspace is closed)
  // "local.db" and its "-wal" and "-shm" files go in as they lie, and
  // "checkpointed" is false. The zip is written under `targetPath` + ".part"
  // and takes its name only once its database has opened with the key it
  // carries; on any failure nothing is left there and `targetPath` is
  // untouched. Fails when the workspace key cannot be read.
  static QString exportBackup(const QString& workspaceDir, const std::shared_ptr<AppDatabase>& db,
                              const QString& targetPath);
  // The name the save dialog proposes: "counseling_pc_backup_" + stamp + ".zip".
  static QString suggestedBackupName();

  // Replaces the workspace's database, key and the recordings the backup
  // holds with those of the PC backup or automatic backup at `zipPath`. The
  // database must not be open. Before anything changes, the file is proven a
  // workspace backup, a verified "prerestore" snapshot is taken, and the
  // backup's database is staged in ".restore_tmp" and opened there with its
  // passphrase (for an automatic backup, this PC's). Failures before any
  // change: InvalidWorkspaceArchiveException, PhoneBackupSelectedException or
  // the error of the snapshot; failures after the recordings began to be
  // written: RestoreIncompleteException (the database stays as it was, and a
  // key already swapped is put back).
  static void restoreFromFile(const QString& workspaceDir, const QString& zipPath);
  // Fails unless the archive's "manifest.json" marks a PC workspace backup or
  // an automatic backup.
  static void _requireWorkspaceArchive(const ZipReader& archive);

  // yyyyMMdd_HHmmss as a local time (out-of-range parts roll over); none
  // when the text is not of that form.
  static std::optional<QDateTime> _parseStamp(const QString& text);
  // Local time as yyyyMMdd_HHmmss.
  static QString _stamp(const QDateTime& time);
};

}  // namespace talvoren
