#pragma once

// The settings view's calls on the workspace folder, apart from the view so
// that a test can slow one down or make it fail. Every one is blocking file
// work: the view runs them on a worker.

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "data/workspace/workspace_archive.h"

namespace talvoren {

class AppDatabase;

struct SettingsServices {
  // The local workspace's folder: backups, restores and roll-backs act on
  // it also while an opened backup file is shown.
  std::function<QString()> workspaceDir;
  // Writes the workspace into one zip at the target path; with the open
  // local database its file is held steady and "checkpointed" is true.
  std::function<QString(const QString& workspaceDir, const std::shared_ptr<AppDatabase>& db, const QString& target)>
      exportBackup;
  std::function<QString()> suggestedBackupName;
  std::function<void(const QString& workspaceDir, const QString& zipPath)> restoreFromFile;
  std::function<std::vector<SnapshotInfo>(const QString& workspaceDir)> listSnapshots;
  std::function<void(const QString& workspaceDir, const SnapshotInfo& snapshot)> restoreSnapshot;
  // The automatic backups' folder, created when missing.
  std::function<QString()> autoBackupFolder;
  // The recording-consent form's PDF for "ko", "en" or "es"; while this is
  // empty the row's button is disabled.
  std::function<QByteArray(const QString& languageCode)> buildConsentPdf;
  // The pause between the language choice and building the form, so the
  // dialog has gone from the screen first.
  int consentPauseMs = 200;

  static SettingsServices standard();
};

}  // namespace talvoren
