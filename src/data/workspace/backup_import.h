#pragma once

// Opening a phone backup (or a single-session bundle) for viewing: its
// database and recordings are unpacked into a folder of their own under
// "imported" in the application-support folder, and the copy is handed back
// as the workspace to show. The local workspace is not touched.
//
// The archive is streamed from its file entry by entry; a backup of several
// gigabytes is never held in memory. Blocking: run it on a worker thread.
//
// The folder is built under a hidden working name (".<name>.part", guarded
// by a lock file beside it) and takes its final name only once the database
// and every recording are in it, so a run killed halfway never leaves a
// folder that looks like an opened backup.

#include <QString>

#include <stdexcept>

#include "data/workspace/local_workspace.h"

namespace talvoren {

// The file is not a phone backup that can be opened: `message` is the text
// for the user, in the current language.
class BackupFormatError : public std::runtime_error {
 public:
  explicit BackupFormatError(const QString& message) : std::runtime_error(message.toStdString()), message(message) {}
  QString message;
};

// Unpacks the phone backup at `zipPath` and returns it as the workspace to
// show (`ImportedBackup::id` is the zip's absolute path, `ImportedBackup::dir`
// the finished import folder). Fails with BackupFormatError, before anything
// is written, when "counseling.db", "keys.json" or its passphrase is missing
// or when what the archive says it unpacks to does not fit on the disk; with
// the ZIP layer's errors when the file cannot be read or is not an archive;
// with file errors while writing (the unfinished folder is then removed).
// The database is opened lazily: a wrong passphrase shows at its first
// statement.
ImportedBackup importBackup(const QString& zipPath);

// Removes the unfinished import folders that runs killed halfway left under
// "imported"; a folder whose import is still running (in this or another
// live process) is left alone. Never fails. Each import sweeps too.
// `applicationSupport` names the folder that holds "imported" (default: the
// application-support folder now in force).
void sweepStaleImports(const QString& applicationSupport = {});

}  // namespace talvoren
