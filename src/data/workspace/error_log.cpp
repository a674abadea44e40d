#include "data/workspace/error_log.h"

#include <QDir>

#include "app_strings.h"
#include "core/app_paths.h"
#include "core/time_format.h"
#include "platform/file_io.h"

namespace talvoren {

QString errorLogPath() {
  return QDir::toNativeSeparators(QDir(AppPaths::temporary()).filePath(QStringLiteral("casewick_error.log")));
}

QString writeErrorLog(const QString& error, const QString& context) {
  const QString path = errorLogPath();
  const QString content =
      isoLocalTime(Clock::now()) + u'\n' + error + QStringLiteral("\n\n") + context + u'\n';
  try {
    // The temporary folder is shared with other users: the log is owner-only
    // and nothing planted at its name is written through.
    if (writeOwnFileInSharedFolder(path, content.toUtf8())) return path;
  } catch (...) {
  }
  return S::logWriteFailed();
}

QString errorDialogText(const QString& error, const QString& logPathOrFailure, const QString& context) {
  return error + QStringLiteral("\n\n") + S::logLabel() + QStringLiteral(": ") + logPathOrFailure +
         QStringLiteral("\n\n") + context;
}

}  // namespace talvoren
