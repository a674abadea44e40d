#pragma once

// Showing a folder in the system's file manager. On Windows that is
// "explorer" started with the folder as its one argument; elsewhere the
// desktop's handler for a local folder address.

#include <QString>
#include <QStringList>

namespace talvoren {

// A program and its argument vector, passed as they are (no shell between).
struct ProgramLaunch {
  QString program;
  QStringList arguments;
};

// "explorer" with `folder` in Windows form (backslashes) as its only
// argument. Pure, so that it is the same, and testable, on every system.
ProgramLaunch explorerLaunch(const QString& folder);

// Shows `folder` in the file manager without waiting for it; a failure to
// start is ignored.
void showFolderInFileManager(const QString& folder);

}  // namespace talvoren
