#pragma once

// The error log of the main window's flows: "casewick_error.log" in the
// system temporary folder, holding only the last reported error.

#include <QString>

#include <exception>

#include "db/database.h"

namespace talvoren {

// The log file's path (not created).
QString errorLogPath();

// Replaces the log's content with the time, the error and its context (which
// flow and step failed). Answers the log's path, or S::logWriteFailed() when
// it could not be written.
QString writeErrorLog(const QString& error, const QString& context);

// The error dialog's body: the error, the log line and the context.
QString errorDialogText(const QString& error, const QString& logPathOrFailure, const QString& context);

// What the user is told of a failure, in their language: the program's own
// text for it (a backup that is no phone backup, a database from outside
// that is refused, a recording that cannot be assembled, a workspace still in
// use or one that could not be set aside), else `fallback`. The technical
// text is for the log alone.
QString userErrorText(const std::exception_ptr& error, const QString& fallback);

// The user's text for a database from outside that is not read on.
QString foreignFileText(const ForeignFileError& error);

// What the log is told of a failure: the error's text, with a recording
// error's technical detail.
QString technicalErrorText(const std::exception_ptr& error);

// The error dialog's body for a failure told in the user's words: the text
// and the log line.
QString userErrorDialogText(const QString& shown, const QString& logPathOrFailure);

}  // namespace talvoren
