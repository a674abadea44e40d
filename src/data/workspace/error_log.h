#pragma once

// The error log of the main window's flows: "casewick_error.log" in the
// system temporary folder, holding only the last reported error.

#include <QString>

namespace talvoren {

// The log file's path (not created).
QString errorLogPath();

// Replaces the log's content with the time, the error and its context (which
// flow and step failed). Answers the log's path, or S::logWriteFailed() when
// it could not be written.
QString writeErrorLog(const QString& error, const QString& context);

// The error dialog's body: the error, the log line and the context.
QString errorDialogText(const QString& error, const QString& logPathOrFailure, const QString& context);

}  // namespace talvoren
