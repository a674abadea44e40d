#include "support/raw_sqlite.h"

#include <sqlite3.h>

#include <QFile>

#include <memory>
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
  // The message is copied before sqlite3_free releases err; a null err becomes an empty message.
  std::string message = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("raw statement failed: " + message);
}

namespace {

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

void execOrThrow(sqlite3* db, const char* sql, const char* what) {
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
  // When sqlite3_exec leaves no message, the generic text for the result code is used instead.
  const std::string message = err ? err : sqlite3_errstr(rc);
  sqlite3_free(err);
  if (rc != SQLITE_OK) throw std::runtime_error(std::string(what) + ": " + message);
}

Connection openPhoneKeyed(const QString& path, const QString& passphrase) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // The handle is owned at once because sqlite3_open_v2 can hand back a connection even when it
  // fails, and the unique_ptr closes it on the throw below.
  Connection db(raw, &sqlite3_close);
  if (rc != SQLITE_OK) throw std::runtime_error(std::string("cannot open raw database: ") + sqlite3_errstr(rc));
  // %q doubles every apostrophe, as the phone's quoting of the key text does.
  const QByteArray utf8 = passphrase.toUtf8();
  char* pragma = sqlite3_mprintf("PRAGMA key = '%q';", utf8.constData());
  // The mprintf buffer is freed on both the throwing and the normal path.
  try {
    execOrThrow(db.get(), pragma, "PRAGMA key failed");
  } catch (...) {
    sqlite3_free(pragma);
    throw;
  }
  sqlite3_free(pragma);
  return db;
}

}  // namespace

void runPhoneKeyed(const QString& path, const QString& passphrase, const QString& sql) {
  Connection db = openPhoneKeyed(path, passphrase);
  execOrThrow(db.get(), sql.toUtf8().constData(), "raw statement failed");
}

std::vector<QStringList> selectPhoneKeyed(const QString& path, const QString& passphrase, const QString& sql) {
  Connection db = openPhoneKeyed(path, passphrase);
  sqlite3_stmt* raw = nullptr;
  const QByteArray utf8 = sql.toUtf8();
  if (sqlite3_prepare_v2(db.get(), utf8.constData(), static_cast<int>(utf8.size()), &raw, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("raw select failed: ") + sqlite3_errmsg(db.get()));
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
  std::vector<QStringList> rows;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    QStringList row;
    for (int i = 0; i < sqlite3_column_count(stmt.get()); ++i) {
      // NULL is checked by column type first, so it becomes a null QString and stays distinct from
      // empty text.
      if (sqlite3_column_type(stmt.get(), i) == SQLITE_NULL) {
        row << QString();
        continue;
      }
      // Every other value, numbers included, is read through its text form with an explicit byte
      // length.
      row << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), i)),
                               sqlite3_column_bytes(stmt.get(), i));
    }
    rows.push_back(row);
  }
  // Stepping stops on anything other than a row, and only SQLITE_DONE counts as success, so an
  // error partway through throws instead of returning the rows read so far.
  if (rc != SQLITE_DONE) throw std::runtime_error(std::string("raw select failed: ") + sqlite3_errmsg(db.get()));
  return rows;
}

}  // namespace talvoren::test
