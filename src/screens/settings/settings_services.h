#pragma once

// The settings view's calls on the workspace folder, the web and the
// account, apart from the view so that a test can slow one down, make it
// fail or point it at a double. The workspace calls are blocking file work:
// the view runs them on a worker.

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "data/update/update_checker.h"
#include "data/workspace/workspace_archive.h"

class QObject;

namespace talvoren {

class AppDatabase;
class AuthController;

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

  // The maker's web site, its home page; empty while it is not configured
  // (the web site row's button is then disabled).
  QString websiteUrl;
  // Asks the web site for the newest version, never blocking: `done` or
  // `failed` comes back later on the UI thread, only while `context` exists.
  using UpdateCheck = std::function<void(QObject* context, std::function<void(UpdateInfo)> done,
                                         std::function<void(std::exception_ptr)> failed)>;
  UpdateCheck checkForUpdate;
  // Opens a web page in the default browser; addresses that are not the
  // web's are dropped by it.
  std::function<void(const QString& address)> openWeb;
  // The account card's controller; null: AuthController::instance(), taken
  // when the view is made, so that nothing makes the program's controller
  // before it is needed.
  AuthController* account = nullptr;

  static SettingsServices standard();
};

}  // namespace talvoren
