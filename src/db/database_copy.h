#pragma once

// A consistent copy of a live workspace database file, for the backups.

#include <QString>

namespace talvoren {

class AppDatabase;

// Copies the database file at `dbPath`, which `db` has open, to `copyPath`
// while `db` holds the file steady: the write-ahead log is first written back
// and emptied, and no checkpoint of any connection can write into the file
// until the copy is done, so the copy alone is the whole database. Fails
// (and leaves no copy) when the log cannot be emptied or the copy fails.
void copyLiveDatabase(AppDatabase& db, const QString& dbPath, const QString& copyPath);

}  // namespace talvoren
