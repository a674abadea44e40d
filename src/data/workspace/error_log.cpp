/*
 * Writes the last error, with a local timestamp and its context, to a single log file in the
 * temporary folder, and builds dialog bodies that point at that log or say why it could not be
 * written. userErrorText and technicalErrorText rethrow a stored exception to sort it by type: the
 * first picks the program's own text for the user, the second the technical text for the log.
 * writeErrorLog runs first, and its result is what the dialog builders take as logPathOrFailure.
 */
#include "data/workspace/error_log.h"

#include <QDir>

#include "core/clock.h"
#include "core/time_format.h"
#include "data/workspace/backup_import.h"
#include "data/workspace/local_workspace.h"
#include "data/workspace/recording_exporter.h"
#include "db/async.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"
#include "texts/app_strings.h"

namespace talvoren {

QString errorLogPath() {
  return QDir::toNativeSeparators(QDir(AppPaths::temporary()).filePath(QStringLiteral("casewick_error.log")));
}

QString writeErrorLog(const QString& error, const QString& context) {
  const QString path = errorLogPath();
  // The layout is the time, a newline, the error, a blank line, the context and a closing newline,
  // so the error and the context stay apart even when either spans several lines.
  const QString content =
      isoLocalTime(Clock::now()) + u'\n' + error + QStringLiteral("\n\n") + context + u'\n';
  try {
    // The temporary folder is shared with other users: the log is owner-only
    // and nothing planted at its name is written through.
    if (writeOwnFileInSharedFolder(path, content.toUtf8())) return path;
  } catch (...) {
  }
  // An exception or a false return from the write both end here, so the caller always gets a
  // string to show in place of the path.
  return S::logWriteFailed();
}

QString errorDialogText(const QString& error, const QString& logPathOrFailure, const QString& context) {
  return error + QStringLiteral("\n\n") + S::logLabel() + QStringLiteral(": ") + logPathOrFailure +
         QStringLiteral("\n\n") + context;
}

QString userErrorText(const std::exception_ptr& error, const QString& fallback) {
  try {
    // A null exception_ptr is not rethrown and falls through to the fallback, as does any type not
    // caught by name.
    if (error) std::rethrow_exception(error);
  } catch (const BackupFormatError& e) {
    return e.message;
  } catch (const ForeignFileError& e) {
    return foreignFileText(e);
  } catch (const RecordingExportError& e) {
    return e.text();
  } catch (const WorkspaceLockedException&) {
    return S::wsLockedBody();
  } catch (const WorkspacePreserveFailedException&) {
    return S::wsPreserveFailedBody();
  } catch (...) {
  }
  return fallback;
}

QString foreignFileText(const ForeignFileError& error) {
  // Only the Memory reason gets the too-large text; every other reason reads as refused.
  return error.reason() == ForeignFileError::Reason::Memory ? S::errForeignDbTooLarge() : S::errForeignDbRefused();
}

QString technicalErrorText(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const RecordingExportError& e) {
    // A recording error with an empty detail falls through to exceptionText, like every other
    // type.
    if (!e.detail().isEmpty()) return e.text() + QStringLiteral("\n") + e.detail();
  } catch (...) {
  }
  return exceptionText(error);
}

QString userErrorDialogText(const QString& shown, const QString& logPathOrFailure) {
  return shown + QStringLiteral("\n\n") + S::logLabel() + QStringLiteral(": ") + logPathOrFailure;
}

}  // namespace talvoren
