#pragma once

// Snapshots: size-checked copies of a workspace database file and its key file
// in a dated folder under "backups" beside the database, named tag + "_" +
// yyyyMMdd_HHmmss; each tag keeps only its newest few.
//
// A snapshot is built in a folder of its own name with ".tmp_" in front (a
// name that never parses as a snapshot) and takes its dated name only once
// everything in it is whole and on disk. A run cut off in between leaves only
// such a folder, which nothing lists, prunes or restores, and which the next
// opening of the workspace removes.

#include <QString>

#include <functional>
#include <vector>

namespace talvoren {

class AppDatabase;

// A folder left by a snapshot whose run ended before it was whole.
struct UnfinishedSnapshot {
  QString name;   // the folder's name in "backups"
  QString error;  // why it could not be removed; empty when it was
};

class WorkspaceBackup {
 public:
  // A copy of the file as it stands (nothing may have it open for writing).
  // With `verify` false every failure is swallowed and the caller goes on.
  static void copySnapshot(const QString& dbPath, int keep, const QString& tag, bool verify = false);
  // A copy of the database behind a live handle: its log is written back
  // first and no checkpoint may touch the file while it is copied. A closed
  // handle is copied as a plain file.
  static void copySnapshot(AppDatabase* live, int keep, const QString& tag, bool verify = false);

  // The copy itself; fails on a size mismatch or when no free name is found.
  // Returns the new snapshot folder, or an empty text when the database file
  // does not exist. Pruning never deletes `spareFolder`. On failure no folder
  // of the snapshot is left behind.
  static QString _copySnapshot(const QString& dbPath, int keep, const QString& tag, AppDatabase* live = nullptr,
                               const QString& spareFolder = {});

  // Removes the folders that snapshots of `dbPath` were being built in when
  // their run ended, and reports each one. Only for a moment when no snapshot
  // of this database is being made.
  static std::vector<UnfinishedSnapshot> removeUnfinished(const QString& dbPath);
  // The name a snapshot folder has while it is being built.
  static QString _buildingName(const QString& snapshotName);
  static bool _isBuildingName(const QString& folderName);

  // Runs `hook` on the transient copy of the database just before its size is
  // checked (null: no hook); tests use it to stand for a short copy.
  static void setCopyHookForTesting(std::function<void(const QString& copy)> hook);
};

}  // namespace talvoren
