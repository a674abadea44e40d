#pragma once

// Snapshots: size-checked copies of a workspace database file and its key file
// in a dated folder under "backups" beside the database, named tag + "_" +
// yyyyMMdd_HHmmss; each tag keeps only its newest few.

#include <QString>

#include <functional>

namespace talvoren {

class AppDatabase;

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
  // does not exist. Pruning never deletes `spareFolder`.
  static QString _copySnapshot(const QString& dbPath, int keep, const QString& tag, AppDatabase* live = nullptr,
                               const QString& spareFolder = {});

  // Runs `hook` on the transient copy of the database just before its size is
  // checked (null: no hook); tests use it to stand for a short copy.
  static void setCopyHookForTesting(std::function<void(const QString& copy)> hook);
};

}  // namespace talvoren
