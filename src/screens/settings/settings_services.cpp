/*
 * Builds the production set of settings services. Each call is a lambda that forwards to the
 * workspace archive, the automatic backups, the consent template, the update checker or the web
 * opener at the moment it is called. websiteUrl is the exception: it is copied once from the
 * current service config, so a later config change does not reach a set already built. account is
 * left null and consentPauseMs keeps its 200.
 */
#include "screens/settings/settings_services.h"

#include "data/prefs/service_config.h"
#include "data/report/consent_form.h"
#include "data/update/web_links.h"
#include "data/workspace/auto_backup.h"
#include "data/workspace/local_workspace.h"

namespace talvoren {

SettingsServices SettingsServices::standard() {
  SettingsServices s;
  s.workspaceDir = [] { return localWorkspaceDir(); };
  s.exportBackup = [](const QString& dir, const std::shared_ptr<AppDatabase>& db, const QString& target) {
    return WorkspaceArchive::exportBackup(dir, db, target);
  };
  s.suggestedBackupName = [] { return WorkspaceArchive::suggestedBackupName(); };
  s.restoreFromFile = [](const QString& dir, const QString& zip) { WorkspaceArchive::restoreFromFile(dir, zip); };
  s.listSnapshots = [](const QString& dir) { return WorkspaceArchive::listSnapshots(dir); };
  s.restoreSnapshot = [](const QString& dir, const SnapshotInfo& snapshot) {
    WorkspaceArchive::restoreSnapshot(dir, snapshot);
  };
  s.autoBackupFolder = [] { return AutoBackup::folderPath(); };
  s.buildConsentPdf = [](const QString& code) { return ConsentTemplate::buildPdf(code); };
  s.websiteUrl = ServiceConfig::current().websiteUrl;
  s.checkForUpdate = [](QObject* context, std::function<void(UpdateInfo)> done,
                        std::function<void(std::exception_ptr)> failed) {
    UpdateChecker::check(context, std::move(done), std::move(failed));
  };
  s.openWeb = [](const QString& address) { openWebUrl(address); };
  return s;
}

}  // namespace talvoren
