#pragma once

// Snapshots: size-checked copies of a workspace database file and its key file
// in a dated folder under "backups" beside the database.

#include <QString>

namespace talvoren {

class WorkspaceBackup {
 public:
  // With `verify` false every failure is swallowed and the caller goes on.
  static void copySnapshot(const QString& dbPath, int keep, const QString& tag, bool verify = false);
};

}  // namespace talvoren
