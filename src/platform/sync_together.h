#pragma once

// Making many files that were just written reach the disk together. Syncing
// them one after another waits for the disk once per file (and, on Linux,
// for one journal commit per file); handing them to the disk side by side
// lets it write them as one stream and the file system commit them in a few
// steps.

#include <QStringList>

namespace talvoren {

// Pushes the data of every file in `files` down to the disk, several at a
// time, then the entries of every folder in `folders` (nothing to do for
// those on Windows); returns once all of them are on the disk. Every file is
// tried; afterwards the FileSystemError of the first one that could not be
// synced is raised. A folder that could not be synced is passed over, as
// syncFolder's callers that only try do.
void syncTogether(const QStringList& files, const QStringList& folders = {});

// The same for a large batch of files on one disk, such as a batch of the
// phone merge's recordings: on Linux the file system holding them is synced
// once, so that it commits its journal once instead of once per file (and
// writes whatever else waits for that disk as well); where that cannot be
// done or reports a failure, as syncTogether. (The restore's batches, four
// times the size and synced while the next is written, came out slower so.)
void syncBatchTogether(const QStringList& files, const QStringList& folders = {});

}  // namespace talvoren
