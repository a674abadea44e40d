#include "support/raw_sqlite.h"

#include <sqlite3.h>

#include <QFile>
#include <stdexcept>
#include <string>

namespace talvoren::test {

void runRaw(const QString& path, const QString& passphrase, const QString& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
    throw std::runtime_error("cannot open raw database");
  const QByteArray key = passphrase.toUtf8();
  sqlite3_key_v2(db, "main", key.constData(), static_cast<int>(key.size()));
  const QByteArray all = ("PRAGMA cipher_page_size = 4096; PRAGMA journal_mode = WAL; " + sql).toUtf8();
  char* err = nullptr;
  const int rc = sqlite3_exec(db, all.constData(), nullptr, nullptr, &err);
  std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("raw statement failed: " + message);
}

}  // namespace talvoren::test
