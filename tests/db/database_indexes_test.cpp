/*
 * Tests that the schema's reference-column indexes exist and are used. They check the generated
 * CREATE INDEX statements, that a new file has every index, and that EXPLAIN QUERY PLAN shows a
 * session's reads and deletes searching through them. They also check that an older version-5 file
 * gains the indexes on an ordinary open while a foreign open leaves it without any, and that an
 * index blocked by a same-named table is skipped without failing the open. olderFile builds that
 * older file with raw SQL, so no index exists until the program opens it.
 */
#include "db/database.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "support/raw_sqlite.h"
#include "support/test_support.h"

using namespace talvoren;
using talvoren::test::TempDir;

namespace {

// The same key is used by runRaw, which writes files outside AppDatabase, and by openAt, so both
// must read the same encrypted file.
const QString kPass = QStringLiteral("index-pass-7Qm2Lx");

// The names are listed in alphabetical order because namesOf sorts by name, which lets the tests
// compare whole lists. Each name is the table followed by its referencing column.
const QStringList kIndexes = {"bookmarks_session_id",       "journal_entries_session_id", "journal_values_entry_id",
                              "recording_chunks_session_id", "segments_session_id",        "sessions_client_id",
                              "summaries_session_id"};

// The NOT LIKE 'sqlite_%' filter drops SQLite's internal objects, such as automatic indexes, so
// only named tables or indexes are counted. The object type is bound as a parameter.
QStringList namesOf(AppDatabase& db, const char* type) {
  QStringList out;
  for (const SqlRow& r : db.select(QStringLiteral("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE "
                                                  "'sqlite_%' ORDER BY name;"),
                                   {toSql(type)}))
    out << r.text(QStringLiteral("name"));
  return out;
}

// The definitions of the tables as the file stores them.
QStringList tableSql(AppDatabase& db) {
  // Comparing this list before and after an open proves that indexes were added without any table
  // definition being rewritten.
  QStringList out;
  for (const SqlRow& r : db.select(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY name;")))
    out << r.text(QStringLiteral("sql"));
  return out;
}

// How SQLite answers one of a session's reads.
QString planOf(AppDatabase& db, const QString& sql) {
  // The only bound value is "s1", so every statement passed in must have exactly one placeholder.
  // The detail column of each plan row is joined with "; " so that a substring test can look for
  // "INDEX <name>".
  QStringList steps;
  for (const SqlRow& r : db.select(QStringLiteral("EXPLAIN QUERY PLAN ") + sql, {toSql("s1")}))
    steps << r.text(QStringLiteral("detail"));
  return steps.join(QStringLiteral("; "));
}

// A version-5 file as an older release left it: the ten tables and rows,
// no index.
QString olderFile(const TempDir& dir) {
  const QString path = dir.file(QStringLiteral("older.db"));
  QString sql;
  // Only createTableStatement runs, with no index statements, so the file has all ten tables but
  // no index. user_version is set to 5 so later checks can confirm that the open left the version
  // unchanged.
  for (const TableDef& t : schemaTables()) sql += createTableStatement(t);
  sql += QStringLiteral(
      "INSERT INTO clients (id, real_name, created_at) VALUES ('c1', 'Kim', 1700000000);"
      "INSERT INTO sessions (id, client_id, status, started_at, chunk_dir_path) "
      "VALUES ('s1', 'c1', 'completed', 1700000000, '/r/s1');"
      "INSERT INTO segments (session_id, idx, speaker_label, start_ms, end_ms, content) "
      "VALUES ('s1', 0, 'client', 0, 10, '잠을 못 자요'), ('s1', 1, 'counselor', 10, 20, 'Since when?');"
      "PRAGMA user_version = 5;");
  talvoren::test::runRaw(path, kPass, sql);
  return path;
}

}  // namespace

TEST(DatabaseIndexes, OneIndexPerReferenceColumnNamedAfterIt) {
  const QStringList statements = createIndexStatements();
  // There must be exactly one statement per expected index. The two spot checks fix the quoting
  // and the IF NOT EXISTS form, so running them again on an existing file is not an error.
  ASSERT_EQ(statements.size(), kIndexes.size());
  EXPECT_TRUE(statements.contains(
      QStringLiteral("CREATE INDEX IF NOT EXISTS \"segments_session_id\" ON \"segments\" (\"session_id\");")));
  EXPECT_TRUE(statements.contains(
      QStringLiteral("CREATE INDEX IF NOT EXISTS \"journal_values_entry_id\" ON \"journal_values\" (\"entry_id\");")));
}

// A session's detail, the replacement of its transcript and its deletion
// (with the parent checks its foreign keys make) find its rows through the
// indexes instead of reading whole tables.
TEST(DatabaseIndexes, ANewFileHasThemAndASessionsReadsUseThem) {
  TempDir dir;
  auto db = AppDatabase::openAt(dir.file(QStringLiteral("local.db")), kPass);
  EXPECT_EQ(namesOf(*db, "index"), kIndexes);
  // A fresh file has all ten tables next to the seven indexes.
  EXPECT_EQ(namesOf(*db, "table").size(), 10);

  struct Read {
    const char* sql;
    const char* index;
  } reads[] = {
      {"SELECT * FROM \"segments\" WHERE \"session_id\" = ? ORDER BY \"idx\" ASC;", "segments_session_id"},
      {"DELETE FROM \"segments\" WHERE \"session_id\" = ?;", "segments_session_id"},
      {"SELECT * FROM \"summaries\" WHERE \"session_id\" = ?;", "summaries_session_id"},
      {"SELECT * FROM \"recording_chunks\" WHERE \"session_id\" = ? ORDER BY \"seq\" ASC;",
       "recording_chunks_session_id"},
      {"SELECT * FROM \"journal_entries\" WHERE \"session_id\" = ?;", "journal_entries_session_id"},
      {"SELECT * FROM \"sessions\" WHERE \"client_id\" = ?;", "sessions_client_id"},
  };
  // The plan is computed a second time only to print it when the expectation fails.
  for (const Read& r : reads)
    EXPECT_TRUE(planOf(*db, QString::fromLatin1(r.sql)).contains(QStringLiteral("INDEX ") + r.index))
        << r.sql << " -> " << planOf(*db, QString::fromLatin1(r.sql)).toStdString();
  db->close();
}

TEST(DatabaseIndexes, AnOlderFileGainsThemOnOpenAndKeepsItsTablesAndRows) {
  TempDir dir;
  const QString path = olderFile(dir);
  QStringList before;
  {
    auto phone = AppDatabase::openAt(path, kPass, DatabaseOrigin::Foreign);  // a phone's file is never changed
    before = tableSql(*phone);
    // The foreign open reads the file but adds no index, so the table SQL captured here is the
    // untouched original.
    EXPECT_TRUE(namesOf(*phone, "index").isEmpty());
    phone->close();
  }

  auto db = AppDatabase::openAt(path, kPass);
  EXPECT_EQ(namesOf(*db, "index"), kIndexes);
  // The tables are unchanged and user_version stays 5, so opening added only the indexes and ran
  // no migration.
  EXPECT_EQ(tableSql(*db), before);
  EXPECT_EQ(sqlInteger(db->select(QStringLiteral("PRAGMA user_version;")).front().at(0)), 5);
  const std::vector<Segment> lines =
      db->segments().select(QStringLiteral("\"session_id\" = ?"), {toSql("s1")}, QStringLiteral("\"idx\""));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].content, QStringLiteral("잠을 못 자요"));
  // The file must still pass SQLite's integrity check after the indexes were built over the
  // existing rows.
  EXPECT_EQ(db->select(QStringLiteral("PRAGMA integrity_check;")).front().text(QStringLiteral("integrity_check")),
            QStringLiteral("ok"));
  db->close();
}

// The indexes only make reads faster: one that cannot be made leaves the
// others and the open itself as they would be.
TEST(DatabaseIndexes, OneThatCannotBeMadeNeverFailsTheOpen) {
  TempDir dir;
  const QString path = olderFile(dir);
  // Another tool left a table under one of the names.
  talvoren::test::runRaw(path, kPass, QStringLiteral("CREATE TABLE \"segments_session_id\" (x);"));

  auto db = AppDatabase::openAt(path, kPass);
  // The open succeeds: the first statement runs even though one index could not be created.
  ASSERT_NO_THROW(db->select(QStringLiteral("SELECT count(*) FROM sqlite_master;")));
  QStringList expected = kIndexes;
  // Every other index is still created. Only the blocked name is absent.
  expected.removeOne(QStringLiteral("segments_session_id"));
  EXPECT_EQ(namesOf(*db, "index"), expected);
  // The segments table still reads both rows; without its index they come from a full scan.
  EXPECT_EQ(db->segments().select().size(), 2u);
  db->close();
}
