#pragma once

// AppDatabase: the handle on one encrypted database file of the workspace
// schema. `openAt` hands the handle out at once; the file is opened, unlocked,
// configured and brought to the current schema version by the first statement.
//
// Each handle has its own database thread (`thread()`), which the window
// queues all its database work to; the calls themselves are blocking and
// take the handle's lock, so any thread may still use them (tests, the
// start-up open before the handle is shared). Copies of the file
// (`holdFileSteady`) run on a second, reading connection and never take the
// writing connection's lock.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <variant>
#include <vector>

#include "db/rows.h"
#include "db/schema.h"
#include "db/serial_executor.h"
#include "platform/errors.h"

struct sqlite3;

namespace talvoren {

using SqlValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;
using SqlArgs = std::vector<SqlValue>;

// An error reported by SQLite (or by the open sequence); `code` is SQLite's
// primary result code where there is one, `systemError` the errno of the
// file call behind a failed open or read/write (0 when SQLite had none).
class SqlError : public std::runtime_error {
 public:
  // SQLite's SQLITE_INTERRUPT: the statement was stopped by `interrupt`.
  static constexpr int kInterrupted = 9;

  SqlError(const std::string& message, int code = 0, int systemError = 0)
      : std::runtime_error(message), code_(code), systemError_(systemError) {}
  int code() const { return code_; }
  int systemError() const { return systemError_; }
  bool interrupted() const { return code_ == kInterrupted; }

 private:
  int code_;
  int systemError_;
};

// A file from outside that the program does not read on. `Schema`: an object
// the program reads is not a plain table with the columns it reads (a view, a
// virtual table, generated columns, a missing column), or the file carries a
// trigger. `Memory`: a read of it went past the memory allowed for a file of
// its size. Callers show their own text for it.
class ForeignFileError : public SqlError {
 public:
  enum class Reason { Schema, Memory };
  ForeignFileError(Reason reason, const std::string& message)
      : SqlError(message, reason == Reason::Schema ? kCorrupt : kNoMemory), reason_(reason) {}
  Reason reason() const { return reason_; }

 private:
  static constexpr int kCorrupt = 11;  // SQLITE_CORRUPT
  static constexpr int kNoMemory = 7;  // SQLITE_NOMEM
  Reason reason_;
};

// A write whose values break the schema's NOT NULL or insert rules.
class InvalidDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One result row; columns are reached by name.
class SqlRow {
 public:
  SqlRow(std::shared_ptr<const QStringList> names, std::vector<SqlValue> values)
      : names_(std::move(names)), values_(std::move(values)) {}
  bool has(const QString& column) const { return names_->contains(column); }
  const SqlValue& at(int i) const { return values_.at(static_cast<size_t>(i)); }
  const SqlValue& operator[](const QString& column) const;
  int size() const { return static_cast<int>(values_.size()); }
  bool isNull(const QString& column) const { return std::holds_alternative<std::monostate>((*this)[column]); }
  QString text(const QString& column) const;
  qint64 integer(const QString& column) const;
  const QStringList& columns() const { return *names_; }

 private:
  std::shared_ptr<const QStringList> names_;
  std::vector<SqlValue> values_;
};
using SqlRows = std::vector<SqlRow>;

// Column values to write: given columns only, in column order.
using ColumnValues = std::vector<std::pair<QString, SqlValue>>;

SqlValue toSql(const QString& v);
SqlValue toSql(qint64 v);
SqlValue toSql(bool v);
SqlValue toSql(const QDateTime& v);  // whole seconds since the epoch; invalid writes NULL
template <class T>
SqlValue toSql(const std::optional<T>& v) {
  return v ? toSql(*v) : SqlValue();
}
inline SqlValue toSql(const char* v) { return SqlValue(QString::fromUtf8(v)); }
inline SqlValue toSql(int v) { return SqlValue(static_cast<qint64>(v)); }

QString sqlText(const SqlValue& v);      // text form of any stored value
qint64 sqlInteger(const SqlValue& v);    // integer form of any stored value
QDateTime sqlTime(const SqlValue& v);    // local time of the stored second

class AppDatabase;

// The partial-row type of tables that are only written as whole rows.
struct NoPartialRow {};

// Typed access to one table of one handle.
template <class Row, class Companion>
class Table {
 public:
  Table(AppDatabase* db, const TableDef* def) : db_(db), def_(def) {}
  const TableDef& def() const { return *def_; }
  const QString& name() const { return def_->name; }
  bool operator==(const Table& o) const { return db_ == o.db_ && def_->name == o.def_->name; }

  std::vector<Row> select(const QString& where = {}, const SqlArgs& args = {}, const QString& orderBy = {}) const;
  std::optional<Row> selectOne(const QString& where, const SqlArgs& args = {}) const;
  // Inserts the given values; returns the new rowid.
  qint64 insert(const Companion& values) const;
  qint64 insertRow(const Row& row) const;
  void upsertRow(const Row& row) const;
  // Updates the given values in the rows that match; returns the number changed.
  int update(const Companion& values, const QString& where, const SqlArgs& args = {}) const;
  int deleteWhere(const QString& where, const SqlArgs& args = {}) const;

 private:
  AppDatabase* db_;
  const TableDef* def_;
};

// Where a database file comes from. The workspace's own files are trusted.
// A foreign file (the phone's database in a received zip, a backup opened for
// viewing, a PC backup being restored) may have been written by anyone:
// - it must exist (it is never created);
// - its connections are made defensive right after the key and before the
//   first read (SQLITE_DBCONFIG_DEFENSIVE, "PRAGMA trusted_schema = OFF",
//   "PRAGMA cell_size_check = ON"), so that its schema cannot reach functions
//   with side effects nor rewrite itself, and a forged page fails as damage;
// - before any table is read, every entry of `sqlite_master` must be a plain
//   table, an index or a view (no trigger, no virtual table), and the tables
//   the program reads plain tables with their columns; otherwise the open
//   fails with ForeignFileError (Schema);
// - opening writes nothing into a file of the current version: no index is
//   added and its journal mode is left as it is;
// - views and triggers are switched off on its connections
//   (SQLITE_DBCONFIG_ENABLE_VIEW, SQLITE_DBCONFIG_ENABLE_TRIGGER), so that an
//   object forged past the check above still never runs;
// - every statement is watched by a progress handler: SQLite's heap may grow
//   by at most kForeignMemoryFloor plus kForeignMemoryPerFileByte times the
//   file's size while one statement runs, and so may the rows `select` keeps
//   of it (else ForeignFileError, Memory); `stopReads` ends any read. The page cache keeps SQLite's default cap
//   (2 MiB a connection) and temporary tables stay in memory, under the same
//   watch, so that nothing of the file is spilled unencrypted to disk.
enum class DatabaseOrigin { Own, Foreign };

constexpr qint64 kForeignMemoryFloor = 64ll << 20;
constexpr qint64 kForeignMemoryPerFileByte = 4;

class AppDatabase {
 public:
  static constexpr int schemaVersion = kSchemaVersion;

  // Makes a handle for the file at `path`; touches nothing and never fails.
  static std::shared_ptr<AppDatabase> openAt(const QString& path, const QString& passphrase,
                                             DatabaseOrigin origin = DatabaseOrigin::Own);
  ~AppDatabase();
  AppDatabase(const AppDatabase&) = delete;
  AppDatabase& operator=(const AppDatabase&) = delete;

  const std::optional<QString>& path() const { return path_; }

  // Raw statements. `execute` runs one statement (or several, when given no
  // arguments); `select` returns the rows of one statement.
  void execute(const QString& sql, const SqlArgs& args = {});
  SqlRows select(const QString& sql, const SqlArgs& args = {});
  int changes();
  // Runs one statement and answers the rows it changed, with no other
  // statement of this handle in between.
  int executeCountingChanges(const QString& sql, const SqlArgs& args = {});
  qint64 lastInsertRowId();
  // Runs one statement and hands each result row to `row` as the text of its
  // columns, the bytes exactly as SQLite gives them for text (a null view for
  // NULL), valid only during the call. No row is kept, so a whole table can
  // be read through it.
  void selectEachText(const QString& sql, const SqlArgs& args,
                      const std::function<void(std::span<const QByteArrayView> columns)>& row);

  // Runs `block` in one transaction (a savepoint when nested): committed when
  // it returns, rolled back when it throws.
  void transaction(const std::function<void()>& block);

  // "PRAGMA wal_checkpoint(TRUNCATE);": true when the log was fully written
  // back and emptied, false when another connection kept it busy.
  bool checkpointTruncate();

  // Runs `block` while the database file cannot change: the log is first
  // written back and emptied, then a read transaction that started on the
  // empty log stops every checkpoint (of any connection) from writing into the
  // file until `block` returns. Fails when the log cannot be emptied.
  //
  // The hold runs on a second connection of this handle (opened on first
  // use, kept until `close`), so the writing connection stays free: its
  // statements go on, into the log, while the file is copied.
  //
  // A block must not open the database file itself: see `copyHeldFile`.
  void holdFileSteady(const std::function<void()>& block);

  // Copies the database file to `copyPath` while it is held steady, reading
  // through the held connection's own open file; answers the bytes copied.
  // Fails (and leaves no copy) as the hold does, or when the copy fails.
  //
  // Why not a plain file copy: the file locks SQLite holds on Linux belong to
  // the process, and closing any other descriptor of the file drops them all.
  // Another program's connection could then close as the last one, write the
  // log back and delete "-wal" and "-shm" while this handle still writes into
  // them: everything written afterwards would be lost with this process.
  qint64 copyHeldFile(const QString& copyPath);

  // The database file's bytes while `withHeldFile` holds it steady, read
  // through the held connection's own open file (see copyHeldFile for why).
  class HeldFile {
   public:
    qint64 size() const { return size_; }
    // Reads `n` bytes at `offset` into `data`; throws SqlError when the
    // file cannot be read there.
    void read(qint64 offset, char* data, qint64 n) const;

   private:
    friend class AppDatabase;
    explicit HeldFile(void* file, qint64 size) : file_(file), size_(size) {}
    void* file_;  // the connection's sqlite3_file
    qint64 size_;
  };
  // Runs `block` while the database file is held steady (as holdFileSteady),
  // handing it the file to read: a writer that streams the file somewhere
  // (an archive entry) needs no copy of it first.
  void withHeldFile(const std::function<void(const HeldFile& file)>& block);

  // Reads that a newer request makes pointless can be stopped. `block` runs
  // with the handle held for its whole length (so nothing else runs on the
  // writing connection meanwhile), marked with `token`; it must only read and
  // may not run inside a transaction. `interrupt(token)`, from any thread,
  // stops the statement the block is running and every later one of the
  // block: they fail with SqlError::interrupted(). While any other work runs,
  // a save above all, it does nothing and answers false. Tokens come from
  // `newInterruptToken`, so that an old one never matches a later block.
  quint64 newInterruptToken();
  void runInterruptible(quint64 token, const std::function<void()>& block);
  bool interrupt(quint64 token);

  // From any thread: every read that runs on a foreign handle now, or later,
  // stops with SqlError::interrupted(), so that a handle being closed never
  // waits for a long read of a file from outside. A write, or a read inside a
  // transaction, runs on (stopping it would cost what it wrote). Does
  // nothing on the workspace's own handles. For good: the handle is on its
  // way to `close`.
  void stopReads();
  // `stopReads` on every foreign handle of the process (the window closing
  // while a merge reads the phone's database).
  static void stopAllForeignReads();

  // The thread that owns this handle's database work.
  SerialExecutor& thread() { return *thread_; }

  // Closes the handle; a closed handle is never opened again.
  void close();
  bool isClosed() const;
  bool isOpen() const;

  Table<Client, ClientsCompanion> clients();
  Table<Session, NoPartialRow> sessions();  // written as whole rows only
  Table<RecordingChunk, RecordingChunksCompanion> recordingChunks();
  Table<Bookmark, BookmarksCompanion> bookmarks();
  Table<Segment, SegmentsCompanion> segments();
  Table<Summary, SummariesCompanion> summaries();
  Table<FieldDefinition, NoPartialRow> fieldDefinitions();  // read only
  Table<FormProfile, NoPartialRow> formProfiles();  // written as whole rows only
  Table<JournalEntry, JournalEntriesCompanion> journalEntries();
  Table<JournalValue, JournalValuesCompanion> journalValues();

  // Writes one set of column values (used by the typed tables and the merge).
  qint64 insertValues(const TableDef& table, const ColumnValues& values, bool upsert);
  int updateValues(const TableDef& table, const ColumnValues& values, const QString& where, const SqlArgs& args);

 private:
  AppDatabase(QString path, QString passphrase, DatabaseOrigin origin);
  void ensureOpen();  // caller holds mutex_
  void openFile();
  void migrate();
  void addMissingColumns(const TableDef& table, int version);
  void addIndexes();
  void runLocked(const QString& sql, const SqlArgs& args, SqlRows* out);
  struct Watch;  // what the progress handler of one connection looks at
  sqlite3* connect(bool create, const QByteArray& keySpec, Watch& watch);
  void requireReadableColumns();
  sqlite3* reader();  // caller holds readerMutex_

  std::optional<QString> path_;
  QByteArray passphrase_;
  DatabaseOrigin origin_;
  sqlite3* db_ = nullptr;
  enum class State { NotOpened, Open, Failed, Closed } state_ = State::NotOpened;
  std::string failure_;
  int failureCode_ = 0;
  int failureSystemError_ = 0;
  std::optional<ForeignFileError::Reason> failureRefused_;
  int txDepth_ = 0;
  mutable std::recursive_mutex mutex_;
  // The reading connection of `holdFileSteady`, under its own lock.
  sqlite3* reader_ = nullptr;
  std::mutex readerMutex_;
  std::unique_ptr<SerialExecutor> thread_;
  // The interruptible block that runs, if any: its token and connection,
  // under their own lock so that `interrupt` never waits for the handle.
  std::mutex interruptMutex_;
  quint64 interruptibleToken_ = 0;
  sqlite3* interruptibleDb_ = nullptr;
  // Set by `interrupt`; the progress handler of the block stops every
  // statement while it is set, also one that starts after the interrupt.
  std::atomic<bool> interruptRequested_{false};
  std::atomic<quint64> lastToken_{0};
  // Set for good by `stopReads`.
  std::atomic<bool> stopRequested_{false};
  std::unique_ptr<Watch> watch_;        // of db_
  std::unique_ptr<Watch> readerWatch_;  // of reader_
};

// Reading a row type from a result row, every column by name.
void readField(const SqlRow& row, const ColumnDef& c, QString& out);
void readField(const SqlRow& row, const ColumnDef& c, qint64& out);
void readField(const SqlRow& row, const ColumnDef& c, bool& out);
void readField(const SqlRow& row, const ColumnDef& c, QDateTime& out);
void readField(const SqlRow& row, const ColumnDef& c, std::optional<QString>& out);
void readField(const SqlRow& row, const ColumnDef& c, std::optional<QDateTime>& out);

template <class Row>
Row readRow(const SqlRow& row) {
  Row r;
  const TableDef& t = Row::table();
  size_t i = 0;
  r.forEachField([&](const char*, auto& field) { readField(row, t.columns.at(i++), field); });
  return r;
}

// A whole row as write input: every NOT NULL column, nullable ones only when
// set, or with `withNulls` as NULL too (an upsert that must overwrite every
// column, rows written together under one column list).
template <class Row>
ColumnValues rowValues(const Row& row, bool withNulls = false) {
  ColumnValues out;
  const TableDef& t = Row::table();
  size_t i = 0;
  row.forEachField([&](const char*, const auto& field) {
    const ColumnDef& c = t.columns.at(i++);
    SqlValue v = toSql(field);
    if (!withNulls && c.nullable && std::holds_alternative<std::monostate>(v)) return;
    if (c.constraint == ColumnConstraint::AutoIncrementKey) return;  // assigned by SQLite
    out.emplace_back(c.name, std::move(v));
  });
  return out;
}

template <class Companion>
ColumnValues companionValues(const Companion& values) {
  ColumnValues out;
  const TableDef& t = Companion::table();
  size_t i = 0;
  values.forEachField([&](const char*, const auto& field) {
    const ColumnDef& c = t.columns.at(i++);
    if (field.present()) out.emplace_back(c.name, toSql(field.value()));
  });
  return out;
}

template <class Row, class Companion>
std::vector<Row> Table<Row, Companion>::select(const QString& where, const SqlArgs& args, const QString& orderBy) const {
  QString sql = QStringLiteral("SELECT * FROM \"") + def_->name + u'"';
  if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where;
  if (!orderBy.isEmpty()) sql += QStringLiteral(" ORDER BY ") + orderBy;
  std::vector<Row> rows;
  for (const SqlRow& r : db_->select(sql + u';', args)) rows.push_back(readRow<Row>(r));
  return rows;
}

template <class Row, class Companion>
std::optional<Row> Table<Row, Companion>::selectOne(const QString& where, const SqlArgs& args) const {
  auto rows = select(where + QStringLiteral(" LIMIT 1"), args);
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

template <class Row, class Companion>
qint64 Table<Row, Companion>::insert(const Companion& values) const {
  return db_->insertValues(*def_, companionValues(values), false);
}

template <class Row, class Companion>
qint64 Table<Row, Companion>::insertRow(const Row& row) const {
  return db_->insertValues(*def_, rowValues(row), false);
}

template <class Row, class Companion>
void Table<Row, Companion>::upsertRow(const Row& row) const {
  db_->insertValues(*def_, rowValues(row), true);
}

template <class Row, class Companion>
int Table<Row, Companion>::update(const Companion& values, const QString& where, const SqlArgs& args) const {
  return db_->updateValues(*def_, companionValues(values), where, args);
}

template <class Row, class Companion>
int Table<Row, Companion>::deleteWhere(const QString& where, const SqlArgs& args) const {
  return db_->executeCountingChanges(QStringLiteral("DELETE FROM \"") + def_->name + QStringLiteral("\" WHERE ") + where + u';',
                                     args);
}

}  // namespace talvoren
