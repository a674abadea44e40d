#pragma once

// The workspace's snapshots (listing and rolling back to one) and its backup
// archives.

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace talvoren {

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

  // yyyyMMdd_HHmmss as a local time (out-of-range parts roll over); none
  // when the text is not of that form.
  static std::optional<QDateTime> _parseStamp(const QString& text);
  // Local time as yyyyMMdd_HHmmss.
  static QString _stamp(const QDateTime& time);
};

}  // namespace talvoren
