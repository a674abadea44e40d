/*
 * Shows a folder to the user: on Windows explorer is started detached with the backslashed path
 * from explorerLaunch, elsewhere QDesktopServices opens a file URL; neither result is checked.
 */
#include "platform/file_manager.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace talvoren {

ProgramLaunch explorerLaunch(const QString& folder) {
  QString windowsForm = folder;
  windowsForm.replace(u'/', u'\\');
  return {QStringLiteral("explorer"), {windowsForm}};
}

void showFolderInFileManager(const QString& folder) {
#ifdef Q_OS_WIN
  const ProgramLaunch launch = explorerLaunch(folder);
  QProcess::startDetached(launch.program, launch.arguments);
#else
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
#endif
}

}  // namespace talvoren
