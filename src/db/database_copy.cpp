#include "db/database_copy.h"

#include <QFile>

#include <filesystem>
#include <system_error>

#include "db/database.h"
#include "platform/file_io.h"

namespace talvoren {

void copyPlainFile(const QString& from, const QString& to) {
  std::error_code ec;
  std::filesystem::copy_file(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()),
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    removeQuietly(to);
    throw FileSystemError(QString::fromStdString(ec.message()), from);
  }
}

void copyLiveDatabase(AppDatabase& db, const QString& dbPath, const QString& copyPath) {
  try {
    db.holdFileSteady([&] { copyPlainFile(dbPath, copyPath); });
  } catch (...) {
    removeQuietly(copyPath);
    throw;
  }
}

}  // namespace talvoren
