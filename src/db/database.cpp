#include "db/database.h"

#include <sqlite3.h>

// SQLCipher's own accessor of a connection's key material, the one its ATTACH
// uses: the derived key spec once the key has been derived, else the
// passphrase. It answers a pointer into the connection's codec, not a copy.
extern "C" void sqlcipherCodecGetKey(sqlite3* db, int nDb, void** zKey, int* nKey);

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>

#include "platform/file_io.h"

namespace talvoren {

static_assert(SqlError::kInterrupted == SQLITE_INTERRUPT);

namespace {

// What the progress handler of one connection looks at. Found from the
// connection under kWatchKey, so that each statement marks where SQLite's
// heap stood when it began.
constexpr const char* kWatchKey = "talvoren.watch";

struct ReadWatch {
  sqlite3* db = nullptr;
  const std::atomic<bool>* interrupt = nullptr;  // a running interruptible block's
  const std::atomic<bool>* stop = nullptr;       // `stopReads`; foreign handles only
  qint64 memoryAllowed = 0;                      // 0: unbounded
  std::atomic<qint64> base{0};
  std::atomic<bool> overMemory{false};

  void statementBegins() {
    base = sqlite3_memory_used();
    overMemory = false;
  }
  static ReadWatch* of(sqlite3* db) { return static_cast<ReadWatch*>(sqlite3_get_clientdata(db, kWatchKey)); }
};

// Whether stopping the connection now costs nothing written: no transaction
// is open and no statement that writes is running.
bool onlyReading(sqlite3* db) {
  if (!sqlite3_get_autocommit(db)) return false;
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
    if (sqlite3_stmt_busy(s) && !sqlite3_stmt_readonly(s)) return false;
  return true;
}

int watchProgress(void* p) {
  auto* w = static_cast<ReadWatch*>(p);
  if (w->interrupt && w->interrupt->load(std::memory_order_relaxed)) return 1;
  if (w->stop && w->stop->load(std::memory_order_relaxed) && onlyReading(w->db)) return 1;
  if (w->memoryAllowed > 0 && sqlite3_memory_used() - w->base.load(std::memory_order_relaxed) > w->memoryAllowed) {
    w->overMemory = true;
    return 1;
  }
  return 0;
}

// The connection's last error, with the errno of the file call behind it: a
// full or read-only disk is told from a damaged file by that, not by the text.
SqlError failureOf(sqlite3* db, int rc) {
  return SqlError(sqlite3_errmsg(db), rc & 0xff, errnoOfSystemError(sqlite3_system_errno(db)));
}

[[noreturn]] void throwOverMemory(const ReadWatch& w) {
  throw ForeignFileError(ForeignFileError::Reason::Memory,
                         "A read of the file took more memory than a file of its size allows (" +
                             std::to_string(w.memoryAllowed >> 20) + " MiB).");
}

// A step that failed; one its watch stopped for memory says so.
[[noreturn]] void throwStepFailure(sqlite3* db, int rc) {
  const ReadWatch* w = ReadWatch::of(db);
  if ((rc & 0xff) == SQLITE_INTERRUPT && w && w->overMemory) throwOverMemory(*w);
  throw failureOf(db, rc);
}

class Statement {
 public:
  Statement(sqlite3* db, const QByteArray& sql, const char** tail = nullptr) : db_(db) {
    if (ReadWatch* w = ReadWatch::of(db)) w->statementBegins();
    const char* rest = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.constData(), static_cast<int>(sql.size()), &stmt_, &rest);
    if (rc != SQLITE_OK) throw failureOf(db, rc);
    if (tail) *tail = rest;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }

  void bind(const SqlArgs& args) {
    const int expected = sqlite3_bind_parameter_count(stmt_);
    if (expected != static_cast<int>(args.size()))
      throw SqlError("statement expects " + std::to_string(expected) + " arguments, got " +
                     std::to_string(args.size()), SQLITE_RANGE);
    for (size_t i = 0; i < args.size(); ++i) {
      const int at = static_cast<int>(i) + 1;
      int rc = SQLITE_OK;
      const SqlValue& v = args[i];
      if (std::holds_alternative<std::monostate>(v)) {
        rc = sqlite3_bind_null(stmt_, at);
      } else if (auto n = std::get_if<qint64>(&v)) {
        rc = sqlite3_bind_int64(stmt_, at, *n);
      } else if (auto d = std::get_if<double>(&v)) {
        rc = sqlite3_bind_double(stmt_, at, *d);
      } else if (auto t = std::get_if<QString>(&v)) {
        const QByteArray utf8 = t->toUtf8();
        rc = sqlite3_bind_text64(stmt_, at, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
      } else if (auto b = std::get_if<QByteArray>(&v)) {
        rc = sqlite3_bind_blob64(stmt_, at, b->constData(), static_cast<sqlite3_uint64>(b->size()),
                                 SQLITE_TRANSIENT);
      }
      if (rc != SQLITE_OK) throw SqlError(sqlite3_errmsg(db_), rc);
    }
  }

  // Steps through every row, handing each one's column texts to `row`.
  void runText(const std::function<void(std::span<const QByteArrayView>)>& row) {
    std::vector<QByteArrayView> columns;
    for (;;) {
      int rc = sqlite3_step(stmt_);
      if (rc == SQLITE_DONE) return;
      if (rc != SQLITE_ROW) throwStepFailure(db_, rc);
      const int n = sqlite3_column_count(stmt_);
      columns.assign(static_cast<size_t>(n), QByteArrayView());
      for (int i = 0; i < n; ++i) {
        // The text first, then its length: asking for the text may convert the value.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        if (text) columns[static_cast<size_t>(i)] = QByteArrayView(text, sqlite3_column_bytes(stmt_, i));
      }
      row(std::span<const QByteArrayView>(columns));
    }
  }

  // Steps through every row; collects them when `out` is given.
  void run(SqlRows* out) {
    std::shared_ptr<QStringList> names;
    // The rows kept count against a foreign file's allowance too: they
    // grow in this program's memory, not in SQLite's.
    const ReadWatch* watch = ReadWatch::of(db_);
    const qint64 allowed = watch ? watch->memoryAllowed : 0;
    qint64 kept = 0;
    for (;;) {
      int rc = sqlite3_step(stmt_);
      if (rc == SQLITE_DONE) return;
      if (rc != SQLITE_ROW) throwStepFailure(db_, rc);
      if (!out) continue;
      const int n = sqlite3_column_count(stmt_);

      if (!names) {
        auto list = std::make_shared<QStringList>();
        for (int i = 0; i < n; ++i) list->append(QString::fromUtf8(sqlite3_column_name(stmt_, i)));
        names = list;
      }
      std::vector<SqlValue> values;
      values.reserve(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        switch (sqlite3_column_type(stmt_, i)) {
          case SQLITE_INTEGER:
            values.emplace_back(static_cast<qint64>(sqlite3_column_int64(stmt_, i)));
            break;
          case SQLITE_FLOAT:
            values.emplace_back(sqlite3_column_double(stmt_, i));
            break;
          case SQLITE_TEXT:
            values.emplace_back(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i)),
                                                  sqlite3_column_bytes(stmt_, i)));
            // Kept as UTF-16: up to twice its UTF-8 bytes.
            kept += 2 * static_cast<qint64>(sqlite3_column_bytes(stmt_, i));
            break;
          case SQLITE_BLOB:
            values.emplace_back(QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt_, i)),
                                           sqlite3_column_bytes(stmt_, i)));
            kept += sqlite3_column_bytes(stmt_, i);
            break;
          default:
            values.emplace_back(std::monostate());
        }
      }
      kept += static_cast<qint64>(sizeof(SqlRow) + sizeof(SqlValue) * static_cast<size_t>(n));
      if (allowed > 0 && kept > allowed) throwOverMemory(*watch);
      out->emplace_back(names, std::move(values));
    }
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Runs every statement of `sql` (no arguments) on a raw connection.
void execAll(sqlite3* db, const QByteArray& sql, SqlRows* out = nullptr) {
  QByteArray rest = sql;
  while (!rest.trimmed().isEmpty()) {
    const char* tail = nullptr;
    Statement st(db, rest, &tail);
    if (!st.get()) break;  // only white space or comments left
    st.run(out);
    rest = QByteArray(tail);
  }
}

[[noreturn]] void refuseSchema(const QString& why) {
  throw ForeignFileError(ForeignFileError::Reason::Schema,
                         ("The file is not a database this program reads: " + why + u'.').toStdString());
}

// The table of the schema that SQLite resolves `name` to (names are compared
// regardless of case), or none.
const TableDef* schemaTableNamed(const QString& name) {
  for (const TableDef& t : schemaTables())
    if (t.name.compare(name, Qt::CaseInsensitive) == 0) return &t;
  return nullptr;
}

// Before a table of a foreign file is read. Every entry of `sqlite_master`
// is a plain table, an index or a view (the last two never run on a foreign
// connection), told by the words its statement begins with, not by the
// entry's type or name, which SQLite does not use; so a trigger, a virtual
// table or a statement hidden behind a comment is refused. Then SQLite's own
// reading of the schema must show every table the program reads that the
// file has as a plain table.
void requireReadableObjects(sqlite3* db);

// The first read of a foreign file: a wrong key or a file that is no
// database fails as it would for any file; a schema that SQLite itself
// cannot make sense of is refused like one it can but this program does
// not read.
void requireReadableSchema(sqlite3* db) {
  try {
    execAll(db, "SELECT count(*) FROM sqlite_master;", nullptr);
  } catch (const SqlError& e) {
    if (e.code() != SQLITE_CORRUPT && e.code() != SQLITE_ERROR) throw;
    refuseSchema(QStringLiteral("its schema cannot be read (") + QString::fromUtf8(e.what()) + u')');
  }
  requireReadableObjects(db);
}

void requireReadableObjects(sqlite3* db) {
  static const QRegularExpression plain(QStringLiteral("^\\s*CREATE\\s+(TABLE|INDEX|UNIQUE\\s+INDEX|VIEW)\\s"),
                                        QRegularExpression::CaseInsensitiveOption);
  SqlRows entries;
  execAll(db, "SELECT name, sql FROM main.sqlite_master;", &entries);
  for (const SqlRow& e : entries) {
    if (e.isNull(QStringLiteral("sql"))) continue;  // an index SQLite made for a key
    if (!plain.match(e.text(QStringLiteral("sql"))).hasMatch())
      refuseSchema(QStringLiteral("it holds \"") + e.text(QStringLiteral("name")) +
                   QStringLiteral("\", which is not a plain table, index or view"));
  }
  SqlRows objects;
  try {
    execAll(db, "PRAGMA main.table_list;", &objects);
  } catch (const SqlError& e) {
    refuseSchema(QStringLiteral("its schema cannot be read (") + QString::fromUtf8(e.what()) + u')');
  }
  for (const SqlRow& o : objects) {
    const QString name = o.text(QStringLiteral("name"));
    const QString type = o.text(QStringLiteral("type"));
    if (schemaTableNamed(name) && type != QLatin1String("table"))
      refuseSchema(u'"' + name + QStringLiteral("\" is a ") + type + QStringLiteral(", not a table"));
  }
}

// Every foreign handle alive, for `stopAllForeignReads`.
// Both live until the process is gone: a database thread may let go of its
// last handle while the program exits, after static objects are destroyed.
std::mutex& foreignHandlesMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::set<AppDatabase*>& foreignHandles() {
  static auto* handles = new std::set<AppDatabase*>;
  return *handles;
}

// The progress handler runs every this many virtual-machine steps.
constexpr int kWatchSteps = 1000;

}  // namespace

struct AppDatabase::Watch : ReadWatch {};

// --- values -----------------------------------------------------------------

SqlValue toSql(const QString& v) { return v.isNull() ? SqlValue(QString(QLatin1String(""))) : SqlValue(v); }
SqlValue toSql(qint64 v) { return v; }
SqlValue toSql(bool v) { return static_cast<qint64>(v ? 1 : 0); }
SqlValue toSql(const QDateTime& v) {
  if (!v.isValid()) return {};
  const qint64 ms = v.toMSecsSinceEpoch();
  // Whole seconds: the sub-second part is dropped (toward the earlier second).
  return static_cast<qint64>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
}

QString sqlText(const SqlValue& v) {
  if (auto t = std::get_if<QString>(&v)) return *t;
  if (auto n = std::get_if<qint64>(&v)) return QString::number(*n);
  if (auto d = std::get_if<double>(&v)) return QString::number(*d, 'g', 17);
  if (auto b = std::get_if<QByteArray>(&v)) return QString::fromUtf8(*b);
  return {};
}

qint64 sqlInteger(const SqlValue& v) {
  if (auto n = std::get_if<qint64>(&v)) return *n;
  if (auto d = std::get_if<double>(&v)) return static_cast<qint64>(*d);
  if (auto t = std::get_if<QString>(&v)) return t->trimmed().toLongLong();
  return 0;
}

QDateTime sqlTime(const SqlValue& v) { return QDateTime::fromSecsSinceEpoch(sqlInteger(v)); }

const SqlValue& SqlRow::operator[](const QString& column) const {
  const int i = static_cast<int>(names_->indexOf(column));
  if (i < 0) throw SqlError("no column named " + column.toStdString() + " in the result");
  return values_[static_cast<size_t>(i)];
}
QString SqlRow::text(const QString& column) const { return sqlText((*this)[column]); }
qint64 SqlRow::integer(const QString& column) const { return sqlInteger((*this)[column]); }

namespace {
const SqlValue& required(const SqlRow& row, const ColumnDef& c) {
  const SqlValue& v = row[c.name];
  if (std::holds_alternative<std::monostate>(v))
    throw InvalidDataError("column " + c.name.toStdString() + " is NULL but must not be");
  return v;
}
}  // namespace

void readField(const SqlRow& row, const ColumnDef& c, QString& out) { out = sqlText(required(row, c)); }
void readField(const SqlRow& row, const ColumnDef& c, qint64& out) { out = sqlInteger(required(row, c)); }
void readField(const SqlRow& row, const ColumnDef& c, bool& out) { out = sqlInteger(required(row, c)) != 0; }
void readField(const SqlRow& row, const ColumnDef& c, QDateTime& out) { out = sqlTime(required(row, c)); }
void readField(const SqlRow& row, const ColumnDef& c, std::optional<QString>& out) {
  const SqlValue& v = row[c.name];
  out = std::holds_alternative<std::monostate>(v) ? std::nullopt : std::optional<QString>(sqlText(v));
}
void readField(const SqlRow& row, const ColumnDef& c, std::optional<QDateTime>& out) {
  const SqlValue& v = row[c.name];
  out = std::holds_alternative<std::monostate>(v) ? std::nullopt : std::optional<QDateTime>(sqlTime(v));
}

// --- the handle -------------------------------------------------------------

std::shared_ptr<AppDatabase> AppDatabase::openAt(const QString& path, const QString& passphrase,
                                                 DatabaseOrigin origin) {
  return std::shared_ptr<AppDatabase>(new AppDatabase(path, passphrase, origin));
}

AppDatabase::AppDatabase(QString path, QString passphrase, DatabaseOrigin origin)
    : path_(std::move(path)),
      passphrase_(passphrase.toUtf8()),
      origin_(origin),
      thread_(std::make_unique<SerialExecutor>()),
      watch_(std::make_unique<Watch>()),
      readerWatch_(std::make_unique<Watch>()) {
  watch_->interrupt = &interruptRequested_;
  if (origin_ == DatabaseOrigin::Foreign) {
    watch_->stop = &stopRequested_;
    readerWatch_->stop = &stopRequested_;
    std::lock_guard lock(foreignHandlesMutex());
    foreignHandles().insert(this);
  }
}

AppDatabase::~AppDatabase() {
  {
    std::lock_guard lock(foreignHandlesMutex());
    foreignHandles().erase(this);
  }
  try {
    close();
  } catch (...) {
  }
  passphrase_.fill('\0');
}

void AppDatabase::stopReads() { stopRequested_ = true; }

void AppDatabase::stopAllForeignReads() {
  std::lock_guard lock(foreignHandlesMutex());
  for (AppDatabase* db : foreignHandles()) db->stopReads();
}

bool AppDatabase::isClosed() const {
  std::lock_guard lock(mutex_);
  return state_ == State::Closed;
}

bool AppDatabase::isOpen() const {
  std::lock_guard lock(mutex_);
  return state_ == State::Open;
}

void AppDatabase::close() {
  // A read of a foreign file that runs on another thread ends first.
  stopReads();
  {
    std::lock_guard hold(readerMutex_);
    if (reader_) {
      sqlite3_close_v2(reader_);
      reader_ = nullptr;
    }
  }
  std::lock_guard lock(mutex_);
  if (db_) {
    {
      // A block that closes its own handle leaves nothing to interrupt.
      std::lock_guard mark(interruptMutex_);
      interruptibleDb_ = nullptr;
    }
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  state_ = State::Closed;
  passphrase_.fill('\0');
}

void AppDatabase::ensureOpen() {
  switch (state_) {
    case State::Open:
      return;
    case State::Closed:
      throw BadStateError("The database handle is closed.");
    case State::Failed:
      if (failureRefused_) throw ForeignFileError(*failureRefused_, failure_);
      throw SqlError(failure_, failureCode_, failureSystemError_);
    case State::NotOpened:
      break;
  }
  openFile();
  try {
    migrate();
  } catch (const std::exception& e) {
    state_ = State::Failed;
    failure_ = e.what();
    if (auto se = dynamic_cast<const SqlError*>(&e)) {
      failureCode_ = se->code();
      failureSystemError_ = se->systemError();
    }
    if (auto refused = dynamic_cast<const ForeignFileError*>(&e)) {
      failureRefused_ = refused->reason();
      throw ForeignFileError(refused->reason(), failure_);
    }
    throw SqlError(failure_, failureCode_, failureSystemError_);
  }
  state_ = State::Open;
}

// Opens, unlocks and configures one connection to the file. The first
// statement after the key is what actually reads the file, so a wrong key or
// a damaged file fails here.
sqlite3* AppDatabase::connect(bool create, const QByteArray& keySpec, Watch& watch) {
  sqlite3* db = nullptr;
  QByteArray passphrase = keySpec;
  if (passphrase.isEmpty()) {
    std::lock_guard lock(mutex_);
    if (state_ == State::Closed) throw BadStateError("The database handle is closed.");
    passphrase = passphrase_;
  }
  try {
    if (passphrase.trimmed().isEmpty())
      throw BadStateError("An empty passphrase cannot open an encrypted database.");
    const QString file = *path_;
    const bool foreign = origin_ == DatabaseOrigin::Foreign;
    create = create && !foreign;
    if (create) QDir().mkpath(QFileInfo(file).absolutePath());
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
      if (!db) throw SqlError(sqlite3_errstr(rc), rc & 0xff);
      throw failureOf(db, rc);
    }
    sqlite3_busy_timeout(db, 5000);
    if (foreign) {
      // Watched from its first statement on: the schema itself is read from
      // the file.
      const QFileInfo wal(file + QStringLiteral("-wal"));
      const qint64 size = QFileInfo(file).size() + (wal.exists() ? wal.size() : 0);
      watch.db = db;
      watch.memoryAllowed = kForeignMemoryFloor + kForeignMemoryPerFileByte * size;
      sqlite3_set_clientdata(db, kWatchKey, &watch, nullptr);
      sqlite3_progress_handler(db, kWatchSteps, watchProgress, &watch);
    }
    SqlRows version;
    execAll(db, "PRAGMA cipher_version;", &version);
    if (version.empty())
      throw BadStateError(
          "SQLCipher is not loaded; cannot open the DB without encryption. "
          "Check that the build links the static SQLCipher library as its SQLite library.");
    // Unlock with the passphrase bytes; SQLCipher derives the key from them
    // (a key spec "x'…'" is the derived key itself and skips the derivation).
    rc = sqlite3_key_v2(db, "main", passphrase.constData(), static_cast<int>(passphrase.size()));
    passphrase.fill('\0');
    if (rc != SQLITE_OK) throw failureOf(db, rc);
    if (foreign) {
      // Before anything reads the file: its schema and pages are not ours.
      int defensive = 0;
      rc = sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive);
      if (rc != SQLITE_OK || defensive != 1) throw SqlError("The defensive mode could not be set.", rc);
      for (const int option : {SQLITE_DBCONFIG_ENABLE_VIEW, SQLITE_DBCONFIG_ENABLE_TRIGGER}) {
        int enabled = 1;
        rc = sqlite3_db_config(db, option, 0, &enabled);
        if (rc != SQLITE_OK || enabled != 0) throw SqlError("Views and triggers could not be switched off.", rc);
      }
      execAll(db, "PRAGMA trusted_schema = OFF; PRAGMA cell_size_check = ON;");
      // The schema is read (and checked) first: some of the settings below
      // read it too. A foreign file keeps its own journal mode, so that
      // opening it writes nothing.
      execAll(db, "PRAGMA cipher_page_size = 4096;");
      requireReadableSchema(db);
      execAll(db, "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; PRAGMA busy_timeout = 5000;");
    } else {
      execAll(db,
              "PRAGMA cipher_page_size = 4096;"
              "PRAGMA foreign_keys = ON;"
              "PRAGMA journal_mode = WAL;"
              "PRAGMA synchronous = NORMAL;"
              "PRAGMA busy_timeout = 5000;");
      execAll(db, "SELECT count(*) FROM sqlite_master;", nullptr);
    }
  } catch (...) {
    passphrase.fill('\0');
    if (db) sqlite3_close_v2(db);
    throw;
  }
  return db;
}

void AppDatabase::openFile() { db_ = connect(true, {}, *watch_); }

// After a foreign file's upgrade: every table the program reads has every
// column it reads, none of them computed.
void AppDatabase::requireReadableColumns() {
  for (const TableDef& t : schemaTables()) {
    SqlRows columns;
    execAll(db_, ("PRAGMA main.table_xinfo(\"" + t.name + "\");").toUtf8(), &columns);
    QStringList names;
    for (const SqlRow& c : columns) {
      const QString name = c.text(QStringLiteral("name"));
      if (c.integer(QStringLiteral("hidden")) != 0)
        refuseSchema(t.name + u'.' + name + QStringLiteral(" is a generated or hidden column"));
      names << name.toLower();
    }
    for (const ColumnDef& c : t.columns)
      if (!names.contains(c.name)) refuseSchema(u'"' + t.name + QStringLiteral("\" has no column ") + c.name);
  }
}

void AppDatabase::addMissingColumns(const TableDef& table, int version) {
  SqlRows info;
  execAll(db_, ("PRAGMA table_info(\"" + table.name + "\");").toUtf8(), &info);
  QStringList existing;
  for (const SqlRow& r : info) existing << r.text(QStringLiteral("name"));
  for (const ColumnDef& c : table.columns) {
    if (c.addedVersion != version) continue;
    // An upgrade that stopped half-way left some columns in place: skip them.
    if (existing.contains(c.name)) continue;
    execAll(db_, addColumnStatement(table, c).toUtf8());
  }
}

// The first open of an older file builds them once (seconds for years of
// transcripts). Without them every read still answers, only slower, so a
// failure here (a full disk, a lock held past the timeout, damage that
// the open's own check reports next) never fails the open: the next open
// tries again.
void AppDatabase::addIndexes() {
  for (const QString& sql : createIndexStatements()) {
    try {
      execAll(db_, sql.toUtf8());
    } catch (const std::exception&) {
    }
  }
}

void AppDatabase::migrate() {
  SqlRows v;
  execAll(db_, "PRAGMA user_version;", &v);
  const int version = v.empty() ? 0 : static_cast<int>(v.front().integer(v.front().columns().value(0)));
  const auto& tables = schemaTables();
  if (version == 0) {
    for (const TableDef& t : tables) execAll(db_, createTableStatement(t).toUtf8());
  } else if (version < kSchemaVersion) {
    if (version < 2)
      for (const TableDef& t : tables)
        if (t.createdVersion == 2) execAll(db_, createTableStatement(t).toUtf8());
    const TableDef& clients = tableDef(QStringLiteral("clients"));
    for (int step = 3; step <= kSchemaVersion; ++step)
      if (version < step) addMissingColumns(clients, step);
  }
  if (origin_ == DatabaseOrigin::Own) addIndexes();
  if (origin_ == DatabaseOrigin::Foreign) requireReadableColumns();
  execAll(db_, "PRAGMA foreign_keys = ON;");
  if (version != kSchemaVersion) execAll(db_, "PRAGMA user_version = 5;");
}

void AppDatabase::runLocked(const QString& sql, const SqlArgs& args, SqlRows* out) {
  ensureOpen();
  if (args.empty() && !out) {
    execAll(db_, sql.toUtf8());
    return;
  }
  Statement st(db_, sql.toUtf8());
  st.bind(args);
  st.run(out);
}

void AppDatabase::execute(const QString& sql, const SqlArgs& args) {
  std::lock_guard lock(mutex_);
  runLocked(sql, args, nullptr);
}

SqlRows AppDatabase::select(const QString& sql, const SqlArgs& args) {
  std::lock_guard lock(mutex_);
  SqlRows rows;
  runLocked(sql, args, &rows);
  return rows;
}

int AppDatabase::executeCountingChanges(const QString& sql, const SqlArgs& args) {
  std::lock_guard lock(mutex_);
  runLocked(sql, args, nullptr);
  return sqlite3_changes(db_);
}

void AppDatabase::selectEachText(const QString& sql, const SqlArgs& args,
                                 const std::function<void(std::span<const QByteArrayView>)>& row) {
  std::lock_guard lock(mutex_);
  ensureOpen();
  Statement st(db_, sql.toUtf8());
  st.bind(args);
  st.runText(row);
}

quint64 AppDatabase::newInterruptToken() { return ++lastToken_; }

void AppDatabase::runInterruptible(quint64 token, const std::function<void()>& block) {
  if (token == 0) throw BadStateError("An interruptible block needs a token from newInterruptToken.");
  std::lock_guard lock(mutex_);
  ensureOpen();
  // An interrupted write inside a transaction would roll the whole
  // transaction back.
  if (txDepth_ != 0) throw BadStateError("An interruptible block cannot run inside a transaction.");
  {
    std::lock_guard mark(interruptMutex_);
    if (interruptibleToken_ != 0) throw BadStateError("Interruptible blocks do not nest.");
    interruptibleToken_ = token;
    interruptibleDb_ = db_;
    interruptRequested_ = false;
  }
  // sqlite3_interrupt only reaches statements that are running when it is
  // called; the handler also stops the ones the block starts afterwards.
  // A foreign connection is watched all along, this handler among its checks.
  const bool own = origin_ == DatabaseOrigin::Own;
  if (own) sqlite3_progress_handler(db_, 100, watchProgress, watch_.get());
  const auto unmark = [this, own] {
    if (db_ && own) sqlite3_progress_handler(db_, 0, nullptr, nullptr);  // gone when the block closed the handle
    std::lock_guard mark(interruptMutex_);
    interruptibleToken_ = 0;
    interruptibleDb_ = nullptr;
    interruptRequested_ = false;
  };
  try {
    block();
  } catch (...) {
    unmark();
    throw;
  }
  unmark();
}

bool AppDatabase::interrupt(quint64 token) {
  std::lock_guard mark(interruptMutex_);
  if (token == 0 || token != interruptibleToken_ || !interruptibleDb_) return false;
  interruptRequested_ = true;
  sqlite3_interrupt(interruptibleDb_);
  return true;
}

int AppDatabase::changes() {
  std::lock_guard lock(mutex_);
  ensureOpen();
  return sqlite3_changes(db_);
}

qint64 AppDatabase::lastInsertRowId() {
  std::lock_guard lock(mutex_);
  ensureOpen();
  return sqlite3_last_insert_rowid(db_);
}

void AppDatabase::transaction(const std::function<void()>& block) {
  std::lock_guard lock(mutex_);
  ensureOpen();
  const int depth = txDepth_;
  const QByteArray name = "talvoren_sp" + QByteArray::number(depth);
  execAll(db_, depth == 0 ? QByteArray("BEGIN;") : "SAVEPOINT " + name + ";");
  ++txDepth_;
  try {
    block();
  } catch (...) {
    --txDepth_;
    try {
      if (depth == 0)
        execAll(db_, "ROLLBACK;");
      else
        execAll(db_, "ROLLBACK TO " + name + "; RELEASE " + name + ";");
    } catch (...) {
    }
    throw;
  }
  --txDepth_;
  try {
    execAll(db_, depth == 0 ? QByteArray("COMMIT;") : "RELEASE " + name + ";");
  } catch (...) {
    if (depth == 0) {
      try {
        execAll(db_, "ROLLBACK;");
      } catch (...) {
      }
    }
    throw;
  }
}

bool AppDatabase::checkpointTruncate() {
  std::lock_guard lock(mutex_);
  SqlRows rows;
  runLocked(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"), {}, &rows);
  // The first column is 1 when the checkpoint could not finish.
  return rows.empty() || rows.front().integer(rows.front().columns().value(0)) == 0;
}

sqlite3* AppDatabase::reader() {
  if (reader_) return reader_;
  QByteArray keySpec;
  {
    // The writing connection opens (and upgrades) the file first; the
    // reader takes its derived key, so the second connection costs no
    // second key derivation.
    std::lock_guard lock(mutex_);
    ensureOpen();
    void* key = nullptr;
    int length = 0;
    sqlcipherCodecGetKey(db_, 0, &key, &length);
    if (key && length > 0) keySpec = QByteArray(static_cast<const char*>(key), length);
  }
  try {
    reader_ = connect(false, keySpec, *readerWatch_);
  } catch (...) {
    keySpec.fill('\0');
    throw;
  }
  keySpec.fill('\0');
  return reader_;
}

void AppDatabase::holdFileSteady(const std::function<void()>& block) {
  {
    // A transaction of this thread would keep the checkpoint below from ever
    // finishing (one of another thread ends, and this lock waits for it).
    std::lock_guard lock(mutex_);
    if (txDepth_ != 0) throw BadStateError("The database file cannot be held steady inside a transaction.");
  }
  std::lock_guard hold(readerMutex_);
  sqlite3* db = reader();
  const QString wal = *path_ + QStringLiteral("-wal");
  for (int attempt = 0;; ++attempt) {
    SqlRows rows;
    execAll(db, "PRAGMA wal_checkpoint(TRUNCATE);", &rows);
    // The first column is 1 when a writer kept the checkpoint from finishing.
    if (!rows.empty() && rows.front().integer(rows.front().columns().value(0)) != 0) {
      if (attempt >= 4) throw SqlError("The write-ahead log is busy; the database file is not steady.", SQLITE_BUSY);
      sqlite3_sleep(50);
      continue;
    }
    execAll(db, "BEGIN;");
    try {
      execAll(db, "SELECT count(*) FROM sqlite_master;");
    } catch (...) {
      try {
        execAll(db, "ROLLBACK;");
      } catch (...) {
      }
      throw;
    }
    // A reader that began on an empty log reads the file alone, and no
    // checkpoint may write past it; if a writer got in between, start over.
    if (QFileInfo(wal).size() == 0) break;
    execAll(db, "COMMIT;");
    if (attempt >= 4) throw SqlError("The write-ahead log keeps growing; the database file is not steady.", SQLITE_BUSY);
  }
  try {
    block();
  } catch (...) {
    try {
      execAll(db, "COMMIT;");
    } catch (...) {
    }
    throw;
  }
  execAll(db, "COMMIT;");
}

namespace {

// The write side of the copy failed: the errno goes with it, so a full or
// read-only disk is told from a damaged file.
FileSystemError copyFailure(const QString& copyPath) {
  const int error = errno;
  return FileSystemError(QStringLiteral("Cannot copy the file: ") + QString::fromLocal8Bit(std::strerror(error)),
                         copyPath, error);
}

// Copies the held database file (the bytes as they lie on the disk,
// encrypted); no other descriptor of the file is opened or closed.
qint64 copyThroughConnection(const AppDatabase::HeldFile& file, const QString& copyPath) {
  const qint64 size = file.size();
  UniqueFd out(createFresh(copyPath, kPrivateFileMode));
  if (!out.valid()) throw copyFailure(copyPath);
  constexpr qint64 kPiece = 1 << 20;
  QByteArray buffer(static_cast<qsizetype>(std::min(size, kPiece)), Qt::Uninitialized);
  for (qint64 at = 0; at < size; at += kPiece) {
    const qint64 n = std::min(kPiece, size - at);
    file.read(at, buffer.data(), n);
    if (!writeAll(out.get(), buffer.constData(), n)) throw copyFailure(copyPath);
  }
  if (!out.close()) throw copyFailure(copyPath);
  return size;
}

}  // namespace

void AppDatabase::HeldFile::read(qint64 offset, char* data, qint64 n) const {
  auto* file = static_cast<sqlite3_file*>(file_);
  if (offset < 0 || n < 0 || offset + n > size_ || n > std::numeric_limits<int>::max())
    throw SqlError("A read outside the held database file.", SQLITE_RANGE);
  const int rc = file->pMethods->xRead(file, data, static_cast<int>(n), offset);
  // A short read sets no errno: what errno holds then is an older call's.
  if (rc != SQLITE_OK)
    throw SqlError("The database file cannot be read for the copy.", rc & 0xff,
                   rc == SQLITE_IOERR_SHORT_READ ? 0 : errno);
}

void AppDatabase::withHeldFile(const std::function<void(const HeldFile&)>& block) {
  holdFileSteady([&] {
    sqlite3_file* file = nullptr;
    int rc = sqlite3_file_control(reader_, "main", SQLITE_FCNTL_FILE_POINTER, &file);
    if (rc != SQLITE_OK || !file || !file->pMethods) throw SqlError("The database file is not open.", SQLITE_MISUSE);
    sqlite3_int64 size = 0;
    rc = file->pMethods->xFileSize(file, &size);
    if (rc != SQLITE_OK) throw SqlError("The database file's size cannot be read.", rc & 0xff, errno);
    block(HeldFile(file, static_cast<qint64>(size)));
  });
}

qint64 AppDatabase::copyHeldFile(const QString& copyPath) {
  qint64 copied = -1;
  try {
    withHeldFile([&](const HeldFile& file) { copied = copyThroughConnection(file, copyPath); });
  } catch (...) {
    removeQuietly(copyPath);
    throw;
  }
  return copied;
}

namespace {
void validate(const TableDef& table, const ColumnValues& values, bool isInsert) {
  QStringList refused;
  for (const auto& [name, value] : values) {
    const ColumnDef* c = table.column(name);
    if (!c) {
      refused << name + QStringLiteral(": no such column");
      continue;
    }
    if (!c->nullable && std::holds_alternative<std::monostate>(value))
      refused << c->field + QStringLiteral(": must not be null");
  }
  if (isInsert) {
    for (const ColumnDef& c : table.columns) {
      if (!c.insertRequired) continue;
      bool given = false;
      for (const auto& [name, value] : values) given = given || name == c.name;
      if (!given) refused << c.field + QStringLiteral(": is required");
    }
  }
  if (!refused.isEmpty())
    throw InvalidDataError(("Invalid data for " + table.name + ": " + refused.join(QStringLiteral("; ")))
                               .toStdString());
}
}  // namespace

qint64 AppDatabase::insertValues(const TableDef& table, const ColumnValues& values, bool upsert) {
  validate(table, values, true);
  QStringList cols, marks, sets;
  SqlArgs args;
  for (const auto& [name, value] : values) {
    cols << u'"' + name + u'"';
    marks << QStringLiteral("?");
    sets << u'"' + name + QStringLiteral("\" = excluded.\"") + name + u'"';
    args.push_back(value);
  }
  QString sql = QStringLiteral("INSERT INTO \"") + table.name + u'"';
  sql += cols.isEmpty() ? QStringLiteral(" DEFAULT VALUES")
                        : QStringLiteral(" (") + cols.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                              marks.join(QStringLiteral(", ")) + u')';
  if (upsert && !sets.isEmpty())
    sql += QStringLiteral(" ON CONFLICT (\"id\") DO UPDATE SET ") + sets.join(QStringLiteral(", "));
  std::lock_guard lock(mutex_);
  runLocked(sql + u';', args, nullptr);
  return sqlite3_last_insert_rowid(db_);
}

int AppDatabase::updateValues(const TableDef& table, const ColumnValues& values, const QString& where,
                              const SqlArgs& whereArgs) {
  validate(table, values, false);
  if (values.empty()) return 0;
  QStringList sets;
  SqlArgs args;
  for (const auto& [name, value] : values) {
    sets << u'"' + name + QStringLiteral("\" = ?");
    args.push_back(value);
  }
  args.insert(args.end(), whereArgs.begin(), whereArgs.end());
  QString sql = QStringLiteral("UPDATE \"") + table.name + QStringLiteral("\" SET ") + sets.join(QStringLiteral(", "));
  if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where;
  std::lock_guard lock(mutex_);
  runLocked(sql + u';', args, nullptr);
  return sqlite3_changes(db_);
}

#define TALVOREN_TABLE(method, Row, Companion, name)                  \
  Table<Row, Companion> AppDatabase::method() {                       \
    return Table<Row, Companion>(this, &tableDef(QStringLiteral(name))); \
  }
TALVOREN_TABLE(clients, Client, ClientsCompanion, "clients")
TALVOREN_TABLE(sessions, Session, NoPartialRow, "sessions")
TALVOREN_TABLE(recordingChunks, RecordingChunk, RecordingChunksCompanion, "recording_chunks")
TALVOREN_TABLE(bookmarks, Bookmark, BookmarksCompanion, "bookmarks")
TALVOREN_TABLE(segments, Segment, SegmentsCompanion, "segments")
TALVOREN_TABLE(summaries, Summary, SummariesCompanion, "summaries")
TALVOREN_TABLE(fieldDefinitions, FieldDefinition, NoPartialRow, "field_definitions")
TALVOREN_TABLE(formProfiles, FormProfile, NoPartialRow, "form_profiles")
TALVOREN_TABLE(journalEntries, JournalEntry, JournalEntriesCompanion, "journal_entries")
TALVOREN_TABLE(journalValues, JournalValue, JournalValuesCompanion, "journal_values")
#undef TALVOREN_TABLE

}  // namespace talvoren
