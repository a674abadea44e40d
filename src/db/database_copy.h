#pragma once

// A consistent copy of a live workspace database file, for the backups.

#include <QString>

#include <memory>

namespace talvoren {

class AppDatabase;

// Copies the database file at `dbPath`, which `db` has open, to `copyPath`
// while `db` holds the file steady: the write-ahead log is first written back
// and emptied, and no checkpoint of any connection can write into the file
// until the copy is done, so the copy alone is the whole database. Fails
// (and leaves no copy) when the log cannot be emptied or the copy fails.
void copyLiveDatabase(AppDatabase& db, const QString& dbPath, const QString& copyPath);

// Copies a file that nothing writes to; replaces an old `to`. Fails with
// FileSystemError.
void copyPlainFile(const QString& from, const QString& to);

}  // namespace talvoren
