#pragma once

// The daily automatic backup: once a day the local workspace's database is
// copied into "auto_" + yyyyMMdd + ".zip" in the backup folder under the
// user's documents, where file backups and sync tools find it. The newest 90
// such files are kept. The file carries neither the passphrase nor the
// recordings; it opens with the "db.key" of the PC that wrote it.

#include <QString>

#include <memory>

namespace talvoren {

class AppDatabase;

class AutoBackup {
 public:
  static constexpr int kKeep = 90;

  // Writes today's file unless it exists. Never fails and never reports
  // anything: a failed run leaves no file, and the next call tries again.
  // Runs never overlap: a call while another runs (on any thread) returns at
  // once. Blocking: run it on a worker thread.
  static void runIfDue(std::shared_ptr<AppDatabase> db, const QString& workspaceDir);

  // "Talvoren Backups" in the documents folder (in the application-support
  // folder when there is no documents folder), created when missing.
  static QString folderPath();
  // The same folder without touching the disk, for showing it.
  static QString folderLocation();
};

}  // namespace talvoren
