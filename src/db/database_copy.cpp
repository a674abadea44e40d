/*
 * Makes a backup copy of a live database file inside the handle's steady hold and deletes any
 * partial copy when the hold or the copy throws.
 */
#include "db/database_copy.h"

#include "db/database.h"
#include "platform/file_io.h"

namespace talvoren {

void copyLiveDatabase(AppDatabase& db, const QString& dbPath, const QString& copyPath) {
  try {
    db.holdFileSteady([&] { copyFileBytes(dbPath, copyPath); });
  } catch (...) {
    // The failure is rethrown unchanged once the partial copy is gone, so callers see the original
    // error.
    removeQuietly(copyPath);
    throw;
  }
}

}  // namespace talvoren
