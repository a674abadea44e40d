/*
 * Tests of AppDatabase against real SQLCipher files: lazy opening and encryption, schema upgrades
 * from older user_version values, passphrase handling, value conversion, constraints,
 * transactions, steady-file holds and copies, and files keyed the way the phone keys them. Each
 * test builds its files in a TempDir, often writing older or phone-made files directly with the
 * raw helpers before opening them through the handle. A handle from openAt does nothing until its
 * first statement, which opens, keys and upgrades the file. Helpers at the top read the schema
 * back through the handle's own select.
 */
#include "db/database.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cerrno>
#include <QRegularExpression>

#include "support/raw_sqlite.h"
#include "support/refusing_disk.h"
#include "support/test_support.h"

#include <QFileInfo>

using namespace talvoren;
using talvoren::test::TempDir;

namespace {

// The apostrophe checks that the passphrase is quoted correctly when it becomes key text; a
// careless quoting would end the string early and fail to open.
const QString kPass = QStringLiteral("p4ss-phrase_with'apostrophe");

qint64 userVersion(AppDatabase& db) {
  return db.select(QStringLiteral("PRAGMA user_version;")).front().at(0) == SqlValue(qint64(5)) ? 5
         : sqlInteger(db.select(QStringLiteral("PRAGMA user_version;")).front().at(0));
}

QStringList columnsOf(AppDatabase& db, const QString& table) {
  QStringList out;
  for (const SqlRow& r : db.select("PRAGMA table_info(\"" + table + "\");")) out << r.text(QStringLiteral("name"));
  return out;
}

// Leaves out SQLite's internal tables, such as sqlite_sequence created by AUTOINCREMENT, so the
// count of 10 covers only the application's tables whatever the file's history.
QStringList tablesOf(AppDatabase& db) {
  QStringList out;
  for (const SqlRow& r :
       db.select(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name;")))
    out << r.text(QStringLiteral("name"));
  return out;
}

}  // namespace

// Opening creates missing directories and an encrypted file, reports the linked cipher version,
// and brings a new file straight to version 5 with all ten tables.
TEST(DatabaseOpening, RealSqlCipherEncryptsANewFile) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("deep/er/local.db"));
  auto db = AppDatabase::openAt(path, kPass);
  EXPECT_FALSE(QFile::exists(path));  // nothing happens before the first statement
  auto rows = db->select(QStringLiteral("PRAGMA cipher_version;"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows.front().text(rows.front().columns().front()).startsWith(QStringLiteral("4.6.1")));
  EXPECT_EQ(userVersion(*db), 5);
  EXPECT_EQ(tablesOf(*db).size(), 10);
  // Closing before reading the bytes makes sure everything is written to the main file.
  db->close();
  // A plain SQLite file begins with the 16-byte header "SQLite format 3" and a NUL, so an
  // encrypted file must not start with it.
  QByteArray head = talvoren::test::readAll(path).left(16);
  EXPECT_FALSE(head.startsWith("SQLite format 3"));
}

// /proc/self/maps lists every library mapped into the process; neither the system SQLite nor Qt's
// SQL module may appear, so every statement goes through the SQLCipher build.
TEST(DatabaseOpening, NoSystemSqliteIsLoaded) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  const QByteArray all = maps.readAll();
  EXPECT_FALSE(all.contains("libsqlite3")) << "the system SQLite library is mapped into the process";
  EXPECT_FALSE(all.contains("libQt6Sql"));
}

namespace {

// The statements a version-1 file was created with.
const char* kVersion1 =
    "CREATE TABLE \"clients\" (\"id\" TEXT NOT NULL, \"real_name\" TEXT NOT NULL, \"counseling_type\" TEXT NULL, "
    "\"memo\" TEXT NULL, \"created_at\" INTEGER NOT NULL, \"last_session_at\" INTEGER NULL, PRIMARY KEY (\"id\"));"
    "CREATE TABLE \"sessions\" (\"id\" TEXT NOT NULL, \"client_id\" TEXT NULL REFERENCES clients (id), \"name\" "
    "TEXT NULL, \"status\" TEXT NOT NULL DEFAULT 'recording', \"started_at\" INTEGER NOT NULL, \"ended_at\" "
    "INTEGER NULL, \"duration_ms\" INTEGER NOT NULL DEFAULT 0, \"sample_rate\" INTEGER NOT NULL DEFAULT 16000, "
    "\"num_channels\" INTEGER NOT NULL DEFAULT 1, \"chunk_dir_path\" TEXT NOT NULL, PRIMARY KEY (\"id\"));"
    "CREATE TABLE \"recording_chunks\" (\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, \"session_id\" TEXT NOT "
    "NULL REFERENCES sessions (id), \"seq\" INTEGER NOT NULL, \"file_name\" TEXT NOT NULL, \"byte_length\" INTEGER "
    "NOT NULL, \"created_at\" INTEGER NOT NULL);"
    "CREATE TABLE \"bookmarks\" (\"id\" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, \"session_id\" TEXT NOT NULL "
    "REFERENCES sessions (id), \"position_ms\" INTEGER NOT NULL, \"created_at\" INTEGER NOT NULL);"
    "INSERT INTO clients VALUES ('c1', '김하늘', 'adult', 'first memo', 1700000000, NULL);"
    "PRAGMA user_version = 1;";

// Expected clients columns after an upgrade: the version-1 columns, then the columns added at
// later steps in step order, with genogram_json before the five chart columns. Added columns are
// appended at the end, so this order records the order of the steps.
const QString kUpgradeOrder = QStringLiteral(
    "id,real_name,counseling_type,memo,created_at,last_session_at,status,chief_complaint,tags_json,"
    "next_appointment_at,intake_memo,counseling_plan,updated_at,genogram_json,personal_info,family_relations,"
    "social_relations,developmental_history,impression_observation");

}  // namespace

// A version-1 file with its one client row is upgraded on open to version 5 with all ten tables,
// and the row reads back through the upgraded columns.
TEST(DatabaseUpgrade, VersionOneGainsEverythingInUpgradeOrderAndReadsByName) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("old.db"));
  talvoren::test::runRaw(path, kPass, QString::fromUtf8(kVersion1));
  auto db = AppDatabase::openAt(path, kPass);
  EXPECT_EQ(userVersion(*db), 5);
  EXPECT_EQ(tablesOf(*db).size(), 10);
  EXPECT_EQ(columnsOf(*db, QStringLiteral("clients")).join(u','), kUpgradeOrder);

  auto clients = db->clients().select();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].realName, QStringLiteral("김하늘"));
  EXPECT_EQ(clients[0].memo, QStringLiteral("first memo"));
  // The existing row picks up the defaults of the added columns: status 'active' and tags_json
  // '[]', while genogram_json stays NULL.
  EXPECT_EQ(clients[0].status, QStringLiteral("active"));
  EXPECT_EQ(clients[0].tagsJson, QStringLiteral("[]"));
  EXPECT_FALSE(clients[0].genogramJson.has_value());

  // Writes address columns by name too, whatever their position in the file.
  {
    // Only id, realName and createdAt are given here, plus the two fields set below; updatedAt is
    // absent and so reads back as NULL.
    ClientsCompanion c = ClientsCompanion::insert(QStringLiteral("c2"), QStringLiteral("Lee"),
                                                  QDateTime::fromSecsSinceEpoch(1700000100));
    c.genogramJson = givenText(QStringLiteral("{\"people\":[]}"));
    c.personalInfo = givenText(QStringLiteral("info"));
    db->clients().insert(c);
    auto back = db->clients().selectOne(QStringLiteral("id = ?"), {toSql(QStringLiteral("c2"))});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->genogramJson, QStringLiteral("{\"people\":[]}"));
    EXPECT_EQ(back->personalInfo, QStringLiteral("info"));
    EXPECT_FALSE(back->updatedAt.has_value());
  }
}

// Each case writes a starting file, opens it, and checks the version, the clients columns and that
// the stored row 'k' keeps its status 'hold'.
TEST(DatabaseUpgrade, StartingVersionsTable) {
  struct Case {
    const char* name;
    QString setup;
    QString expectedClientColumns;
  };
  const QString v3Clients = QStringLiteral(
      "CREATE TABLE clients (id TEXT NOT NULL, real_name TEXT NOT NULL, counseling_type TEXT NULL, memo TEXT NULL, "
      "created_at INTEGER NOT NULL, last_session_at INTEGER NULL, status TEXT NOT NULL DEFAULT 'active', "
      "chief_complaint TEXT NULL, tags_json TEXT NOT NULL DEFAULT '[]', next_appointment_at INTEGER NULL, "
      "intake_memo TEXT NULL, counseling_plan TEXT NULL, updated_at INTEGER NULL, PRIMARY KEY (id));"
      "INSERT INTO clients (id, real_name, created_at, status) VALUES ('k', 'Kept', 1, 'hold');");
  const QString v2WithStatus = QStringLiteral(
      "CREATE TABLE clients (id TEXT NOT NULL, real_name TEXT NOT NULL, counseling_type TEXT NULL, memo TEXT NULL, "
      "created_at INTEGER NOT NULL, last_session_at INTEGER NULL, status TEXT NOT NULL DEFAULT 'active', "
      "PRIMARY KEY (id));"
      "INSERT INTO clients (id, real_name, created_at, status) VALUES ('k', 'Kept', 1, 'hold');");
  // In the half-upgraded case status already exists, so that step must not add it again; adding a
  // duplicate column would fail the open. For the v9 file the clients columns stay at the
  // version-3 set, although the check below still expects user_version to read 5.
  Case cases[] = {
      // A version-3 file gains genogram_json, then the five chart columns.
      {"v3", v3Clients + QStringLiteral("PRAGMA user_version = 3;"), kUpgradeOrder},
      // An upgrade that stopped after adding `status` finishes on the next open.
      {"v2 half upgraded", v2WithStatus + QStringLiteral("PRAGMA user_version = 2;"), kUpgradeOrder},
      // A newer file runs no step.
      {"v9", v3Clients + QStringLiteral("PRAGMA user_version = 9;"),
       QStringLiteral("id,real_name,counseling_type,memo,created_at,last_session_at,status,chief_complaint,"
                      "tags_json,next_appointment_at,intake_memo,counseling_plan,updated_at")},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("x.db"));
    talvoren::test::runRaw(path, kPass, c.setup);
    auto db = AppDatabase::openAt(path, kPass);
    // The first statement triggers the lazy open and upgrade; ASSERT_NO_THROW stops this case with
    // its name if the upgrade fails.
    ASSERT_NO_THROW(db->execute(QStringLiteral("SELECT count(*) FROM sqlite_master;"))) << c.name;
    EXPECT_EQ(userVersion(*db), 5) << c.name;
    EXPECT_EQ(columnsOf(*db, QStringLiteral("clients")).join(u','), c.expectedClientColumns) << c.name;
    auto kept = db->select(QStringLiteral("SELECT status FROM clients WHERE id = 'k';"));
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_EQ(kept[0].text(QStringLiteral("status")), QStringLiteral("hold")) << c.name;
  }
}

// A file at version 0 that already holds a segments table keeps that table's two columns and its
// row, while the other tables are added to reach ten.
TEST(DatabaseUpgrade, VersionZeroKeepsExistingTablesAndAddsTheRest) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("x.db"));
  talvoren::test::runRaw(path, kPass,
                         QStringLiteral("CREATE TABLE segments (id INTEGER PRIMARY KEY, note TEXT);"
                                        "INSERT INTO segments VALUES (1, 'keep');"));
  auto db = AppDatabase::openAt(path, kPass);
  EXPECT_EQ(tablesOf(*db).size(), 10);
  EXPECT_EQ(columnsOf(*db, QStringLiteral("segments")).join(u','), QStringLiteral("id,note"));
  EXPECT_EQ(db->select(QStringLiteral("SELECT note FROM segments;"))[0].text(QStringLiteral("note")),
            QStringLiteral("keep"));
}

// The upgrade to the chart columns alters clients, which this file lacks, so opening fails; the
// second statement gets the same message, so the failure stays with the handle instead of a fresh
// attempt behaving differently.
TEST(DatabaseUpgrade, AFailedUpgradeKeepsFailingOnThatHandle) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("x.db"));
  // A version-2 file without a clients table: adding its columns must fail.
  talvoren::test::runRaw(path, kPass, QStringLiteral("CREATE TABLE other (x); PRAGMA user_version = 2;"));
  auto db = AppDatabase::openAt(path, kPass);
  std::string first, second;
  try {
    db->execute(QStringLiteral("SELECT 1;"));
  } catch (const SqlError& e) {
    first = e.what();
  }
  try {
    db->execute(QStringLiteral("SELECT 1;"));
  } catch (const SqlError& e) {
    second = e.what();
  }
  EXPECT_NE(first.find("clients"), std::string::npos) << first;
  EXPECT_EQ(first, second);
}

// The file is first created under the right passphrase and the handle is dropped at the end of the
// block, so the wrong-key handle below opens it anew.
TEST(DatabaseOpening, WrongPassphraseFailsWithoutShowingItAndRetriesTheOpen) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("local.db"));
  {
    auto db = AppDatabase::openAt(path, kPass);
    db->execute(QStringLiteral("INSERT INTO clients (id, real_name, created_at) VALUES ('a', 'A', 1);"));
  }
  // The distinctive prefix lets the test search the error text for any trace of the passphrase.
  const QString wrong = QStringLiteral("secret-wrong-passphrase-7788");
  auto db = AppDatabase::openAt(path, wrong);
  // Two attempts: each one fails with SQLite's "file is not a database", shows neither the
  // passphrase nor the key statement, and leaves the handle closed, so the second attempt opens
  // again and fails the same way.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      db->select(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
      FAIL() << "a wrong passphrase opened the file";
    } catch (const SqlError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("file is not a database"), std::string::npos) << text;
      EXPECT_EQ(text.find("secret-wrong"), std::string::npos);
      EXPECT_EQ(text.find("PRAGMA key"), std::string::npos);
    }
    EXPECT_FALSE(db->isOpen());
  }
  // The right passphrase with an apostrophe still opens it and the row is there.
  auto right = AppDatabase::openAt(path, kPass);
  EXPECT_EQ(right->select(QStringLiteral("SELECT id FROM clients;")).size(), 1u);
}

// Both the empty string and a whitespace-only passphrase throw BadStateError before any file
// exists, so the database is never created unencrypted.
TEST(DatabaseOpening, EmptyPassphraseIsRefusedAndNothingIsCreated) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("sub/local.db"));
  for (const QString& pass : {QString(), QStringLiteral("   ")}) {
    auto db = AppDatabase::openAt(path, pass);
    try {
      db->execute(QStringLiteral("SELECT 1;"));
      FAIL() << "opened without encryption";
    } catch (const BadStateError& e) {
      EXPECT_NE(std::string(e.what()).find("empty passphrase"), std::string::npos);
    }
  }
  EXPECT_FALSE(QFile::exists(path));
}

// After close the handle throws BadStateError instead of opening the file again on the next
// statement.
TEST(DatabaseOpening, ClosedHandleNeverReopens) {
  TempDir dir;
  auto db = AppDatabase::openAt(dir.file(QStringLiteral("a.db")), kPass);
  db->execute(QStringLiteral("SELECT 1;"));
  db->close();
  EXPECT_THROW(db->execute(QStringLiteral("SELECT 1;")), BadStateError);
}

// Each test gets a new file holding one client, c1; dir is declared before db, so db is destroyed
// first and the handle is gone before the directory is removed.
class StoredValues : public ::testing::Test {
 protected:
  void SetUp() override {
    db = AppDatabase::openAt(dir.file(QStringLiteral("v.db")), kPass);
    db->clients().insert(ClientsCompanion::insert(QStringLiteral("c1"), QStringLiteral("Kim"),
                                                  QDateTime::fromSecsSinceEpoch(1700000000)));
  }
  // Builds a Session positionally in column order: no name, status completed, no end time, 0 ms
  // duration, 16000 Hz, one channel and a fixed chunk folder.
  Session session(const QString& id, std::optional<QString> client) {
    return Session{id, client, std::nullopt, QStringLiteral("completed"), QDateTime::fromSecsSinceEpoch(1700000000),
                   std::nullopt, 0, 16000, 1, QStringLiteral("/chunks")};
  }
  TempDir dir;
  std::shared_ptr<AppDatabase> db;
};

// The 900 ms are dropped because times are stored as whole seconds, and the value reads back as
// 12:00:00 in local time.
TEST_F(StoredValues, TimesKeepWholeSecondsAndReadBackAsLocalTime) {
  const QDateTime noon(QDate(2025, 3, 1), QTime(12, 0, 0, 900));
  ClientsCompanion c = ClientsCompanion::insert(QStringLiteral("t"), QStringLiteral("T"), noon);
  db->clients().insert(c);
  auto row = db->clients().selectOne(QStringLiteral("id = 't'"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->createdAt, QDateTime(QDate(2025, 3, 1), QTime(12, 0, 0)));
  EXPECT_EQ(row->createdAt.timeSpec(), Qt::LocalTime);
}

TEST_F(StoredValues, InsertDefaultsAndFlagsAsStored) {
  auto c = db->clients().selectOne(QStringLiteral("id = 'c1'"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->status, QStringLiteral("active"));
  EXPECT_EQ(c->tagsJson, QStringLiteral("[]"));

  db->sessions().insertRow(session(QStringLiteral("s1"), std::nullopt));  // a session may have no client
  // Only the required summary fields are given; grounding_json then reads its default '[]' and
  // is_confirmed reads false.
  SummariesCompanion s;
  s.sessionId = QStringLiteral("s1");
  s.size = QStringLiteral("short");
  s.content = QStringLiteral("요약");
  s.updatedAt = QDateTime::fromSecsSinceEpoch(5);
  db->summaries().insert(s);
  auto sum = db->summaries().select();
  ASSERT_EQ(sum.size(), 1u);
  EXPECT_EQ(sum[0].groundingJson, QStringLiteral("[]"));
  EXPECT_FALSE(sum[0].isConfirmed);

  // Another tool may have stored 2 in a flag; the check constraint is gone there.
  db->execute(QStringLiteral("PRAGMA ignore_check_constraints = ON;"));
  db->execute(QStringLiteral("UPDATE summaries SET is_confirmed = 2;"));
  // With the check off, the stored 2 reads back as true instead of failing the read.
  EXPECT_TRUE(db->summaries().select()[0].isConfirmed);
}

// The handle enforces foreign keys: a segment for a missing session is refused, and neither the
// referenced client c1 nor the session s1, which now has a segment, can be deleted.
TEST_F(StoredValues, ForeignKeysAreEnforced) {
  db->sessions().insertRow(session(QStringLiteral("s1"), QStringLiteral("c1")));
  SegmentsCompanion seg;
  seg.sessionId = QStringLiteral("missing");
  seg.idx = 0;
  seg.speakerLabel = QStringLiteral("A");
  seg.startMs = 0;
  seg.endMs = 1;
  seg.content = QStringLiteral("x");
  EXPECT_THROW(db->segments().insert(seg), SqlError);
  seg.sessionId = QStringLiteral("s1");
  db->segments().insert(seg);
  EXPECT_THROW(db->clients().deleteWhere(QStringLiteral("id = 'c1'")), SqlError);
  EXPECT_THROW(db->sessions().deleteWhere(QStringLiteral("id = 's1'")), SqlError);
}

// The companion update gives only memo. The upsert then sends a whole row whose memo is nullopt:
// the stored memo survives, the new name is written, and the count of 1 shows the upsert updated
// c1 instead of adding a row.
TEST_F(StoredValues, UpsertOfAWholeRowKeepsStoredValuesOfNullFields) {
  db->clients().update([] {
    ClientsCompanion c;
    c.memo = givenText(QStringLiteral("stored memo"));
    return c;
  }(), QStringLiteral("id = 'c1'"));
  Client incoming = *db->clients().selectOne(QStringLiteral("id = 'c1'"));
  incoming.memo = std::nullopt;
  incoming.realName = QStringLiteral("Kim Renamed");
  db->clients().upsertRow(incoming);
  auto back = db->clients().selectOne(QStringLiteral("id = 'c1'"));
  EXPECT_EQ(back->memo, QStringLiteral("stored memo"));
  EXPECT_EQ(back->realName, QStringLiteral("Kim Renamed"));
  EXPECT_EQ(db->clients().select().size(), 1u);
}

// Validation names every missing required field by its C++ name and leaves out the given content;
// the empty segments table shows nothing was written.
TEST_F(StoredValues, InvalidDataIsRefusedBeforeAnySqlRuns) {
  SegmentsCompanion seg;  // nothing given
  seg.content = QStringLiteral("only content");
  try {
    db->segments().insert(seg);
    FAIL();
  } catch (const InvalidDataError& e) {
    const std::string text = e.what();
    for (const char* field : {"sessionId", "idx", "speakerLabel", "startMs", "endMs"})
      EXPECT_NE(text.find(field), std::string::npos) << field << " in " << text;
    EXPECT_EQ(text.find("content"), std::string::npos);
  }
  ClientsCompanion bad;
  // A null QDateTime given for the NOT NULL created_at is refused like an absent required field.
  bad.createdAt = QDateTime();  // a given null for a NOT NULL column
  EXPECT_THROW(db->clients().update(bad, QStringLiteral("id = 'c1'")), InvalidDataError);
  EXPECT_EQ(db->select(QStringLiteral("SELECT * FROM segments;")).size(), 0u);
}

TEST_F(StoredValues, ReadingANullInARequiredColumnFails) {
  // CREATE TABLE AS copies columns without their NOT NULL constraints, which lets real_name be set
  // to NULL so the row reader's own check can be tested.
  db->execute(QStringLiteral("CREATE TABLE loose AS SELECT * FROM clients;"));
  db->execute(QStringLiteral("UPDATE loose SET real_name = NULL;"));
  auto rows = db->select(QStringLiteral("SELECT * FROM loose;"));
  EXPECT_THROW(readRow<Client>(rows.at(0)), InvalidDataError);
}

// A throwing callable rolls its work back and the exception reaches the caller. A failing nested
// transaction undoes only its own delete, so the outer insert commits and two clients remain.
TEST_F(StoredValues, TransactionsRollBackOnFailureAndNest) {
  EXPECT_THROW(db->transaction([&] {
    db->execute(QStringLiteral("DELETE FROM clients;"));
    throw std::runtime_error("stop");
  }),
               std::runtime_error);
  EXPECT_EQ(db->clients().select().size(), 1u);
  db->transaction([&] {
    db->execute(QStringLiteral("INSERT INTO clients (id, real_name, created_at) VALUES ('c2', 'B', 1);"));
    EXPECT_THROW(db->transaction([&] {
      db->execute(QStringLiteral("DELETE FROM clients;"));
      throw std::runtime_error("inner");
    }),
                 std::runtime_error);
  });
  EXPECT_EQ(db->clients().select().size(), 2u);
}

// While the file is held, the write-ahead log is empty, so the main file holds every change.
// Another connection's 200 inserts and its passive checkpoint leave the main file's bytes
// unchanged, and afterwards 1 + 200 = 201 rows are visible.
TEST(DatabaseFileHold, NoCheckpointRewritesTheFileWhileItIsHeld) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("local.db"));
  auto db = AppDatabase::openAt(path, kPass);
  db->execute(QStringLiteral("INSERT INTO clients (id, real_name, created_at) VALUES ('a', 'A', 1);"));
  auto other = AppDatabase::openAt(path, kPass);
  // Runs one statement so that the other connection is opened and keyed before the hold starts.
  other->execute(QStringLiteral("SELECT 1;"));
  db->holdFileSteady([&] {
    EXPECT_EQ(QFileInfo(path + QStringLiteral("-wal")).size(), 0);
    const QByteArray before = talvoren::test::readAll(path);
    // Another connection writes and tries to write the log back meanwhile.
    for (int i = 0; i < 200; ++i)
      other->execute(QStringLiteral("INSERT INTO clients (id, real_name, created_at) VALUES (?, 'B', 1);"),
                     {toSql(QStringLiteral("b%1").arg(i))});
    other->select(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE);"));
    EXPECT_EQ(talvoren::test::readAll(path), before);
  });
  EXPECT_EQ(db->clients().select().size(), 201u);
}

// A copy the disk refuses carries the errno behind it, so the start can tell
// a full or read-only disk from a damaged file, and leaves no half copy.
TEST(DatabaseFileHold, ACopyTheDiskRefusesCarriesItsErrnoAndLeavesNothing) {
  // Each pass refuses only writes to the copy's path with one errno; FileSystemError must carry
  // that errno and no partial copy may remain. Once the RefusingDisk of the last pass is gone, the
  // same copy succeeds and returns more than zero.
  TempDir dir;
  auto db = AppDatabase::openAt(dir.file(QStringLiteral("local.db")), kPass);
  db->execute(QStringLiteral("INSERT INTO clients (id, real_name, created_at) VALUES ('a', 'A', 1);"));
  const QString copy = dir.file(QStringLiteral("copy.db"));
  for (const int err : {ENOSPC, EROFS, EIO}) {
    // Labels any failure in this pass with the errno being tested.
    SCOPED_TRACE(err);
    talvoren::test::RefusingDisk disk;
    disk.refuse(err, [&](const QString& path) { return path == copy; });
    try {
      db->copyHeldFile(copy);
      ADD_FAILURE() << "the copy went through";
    } catch (const FileSystemError& e) {
      EXPECT_EQ(e.systemError(), err);
    }
    EXPECT_FALSE(QFileInfo::exists(copy));
  }
  EXPECT_GT(db->copyHeldFile(copy), 0);
}

// The phone keys its database with "PRAGMA key = '...';" alone and SQLCipher 4's
// defaults; the handle must read such files and write files the phone can read.
namespace {

// Passphrases that make the key text differ between a careless quoting and the
// phone's: a doubled apostrophe, the Base64 form the phone generates, and
// non-ASCII text that must reach SQLCipher as the same UTF-8 bytes.
const QString kPhonePassphrases[] = {
    kPass,
    QStringLiteral("dGUvjp4gZV7lzSrhymIvrFCcPO0dtJu5gUGdNAwefLA="),
    QStringLiteral("상담-열쇠 '따옴표' ünïcode"),
};

// Creates every schema table and sets user_version to 5, the version the handle upgrades to, so a
// phone-made file is already current when the handle opens it.
QString phoneSchemaSql() {
  QString sql;
  for (const TableDef& t : schemaTables()) sql += createTableStatement(t);
  return sql + QStringLiteral("PRAGMA user_version = 5;");
}

}  // namespace

// For each passphrase the phone-keyed file must be encrypted and read through the handle; the memo
// stored as NULL reads as no value, and the session's sample rate comes from the column default of
// 16000.
TEST(PhoneKeyedFiles, AFilePhoneKeyedOpensThroughTheHandle) {
  for (const QString& pass : kPhonePassphrases) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("counseling.db"));
    talvoren::test::runPhoneKeyed(
        path, pass,
        phoneSchemaSql() +
            QStringLiteral("INSERT INTO clients (id, real_name, memo, created_at) VALUES ('c1', '김하늘', NULL, 1700000000);"
                           "INSERT INTO sessions (id, client_id, started_at, chunk_dir_path) VALUES ('s1', 'c1', 1700000100, 'rec/s1');"));
    EXPECT_FALSE(talvoren::test::readAll(path).startsWith("SQLite format 3"));

    auto db = AppDatabase::openAt(path, pass);
    auto clients = db->clients().select();
    ASSERT_EQ(clients.size(), 1u) << pass.toStdString();
    EXPECT_EQ(clients[0].realName, QStringLiteral("김하늘"));
    EXPECT_FALSE(clients[0].memo.has_value());
    EXPECT_EQ(clients[0].createdAt, QDateTime::fromSecsSinceEpoch(1700000000));
    auto session = db->sessions().selectOne(QStringLiteral("id = 's1'"));
    ASSERT_TRUE(session) << pass.toStdString();
    EXPECT_EQ(session->clientId, QStringLiteral("c1"));
    EXPECT_EQ(session->sampleRate, 16000);
  }
}

// A file written by the handle is read back by a plain key-only connection as text cells:
// created_at comes back as the whole seconds 1700000000, status as its default 'active', and
// user_version as 5.
TEST(PhoneKeyedFiles, AFileTheHandleWroteOpensWithPragmaKeyAlone) {
  for (const QString& pass : kPhonePassphrases) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("local.db"));
    {
      auto db = AppDatabase::openAt(path, pass);
      db->clients().insert(ClientsCompanion::insert(QStringLiteral("c1"), QStringLiteral("이서연"),
                                                    QDateTime::fromSecsSinceEpoch(1700000000)));
      // Closing inside the block makes sure everything is written to the main file before the raw
      // connection reads it.
      db->close();
    }
    const auto clients = talvoren::test::selectPhoneKeyed(
        path, pass, QStringLiteral("SELECT id, real_name, created_at, status FROM clients;"));
    ASSERT_EQ(clients.size(), 1u) << pass.toStdString();
    EXPECT_EQ(clients[0], (QStringList{QStringLiteral("c1"), QStringLiteral("이서연"), QStringLiteral("1700000000"),
                                       QStringLiteral("active")}));
    const auto version = talvoren::test::selectPhoneKeyed(path, pass, QStringLiteral("PRAGMA user_version;"));
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(version[0].value(0), QStringLiteral("5"));
    // The raw connection really decrypts: another key does not read the file.
    EXPECT_THROW(talvoren::test::selectPhoneKeyed(path, pass + u'x', QStringLiteral("SELECT count(*) FROM clients;")),
                 std::runtime_error);
  }
}

// A file made once the phone's way and checked in, so a change of build flags or
// of the library's defaults that moves the on-disk format fails here. It holds
// the clients table at schema version 5 with one row, and was made with
// runPhoneKeyed: createTableStatement of "clients", then
//   INSERT INTO clients (id, real_name, counseling_type, memo, created_at, status, tags_json)
//   VALUES ('c-phone-1', '김하늘', 'adult', '휴대폰에서 만든 메모', 1700000000, 'active', '["불안"]');
//   PRAGMA user_version = 5;
TEST(PhoneKeyedFiles, TheCheckedInPhoneFileOpensThroughTheHandle) {
  // The passphrase of the checked-in file; the file sits under the fixtures directory given by
  // TALVOREN_FIXTURES.
  const QString fixturePassphrase = QStringLiteral("dGUvjp4gZV7lzSrhymIvrFCcPO0dtJu5gUGdNAwefLA=");
  const QString fixture = QStringLiteral(TALVOREN_FIXTURES "/phone_keyed_clients.db");
  ASSERT_TRUE(QFile::exists(fixture)) << fixture.toStdString();
  TempDir dir;
  // Opening switches the file to the write-ahead log, so it works on a copy.
  const QString path = dir.file(QStringLiteral("counseling.db"));
  ASSERT_TRUE(QFile::copy(fixture, path));
  // Gives the copy owner read and write permission, so the handle can switch it to the log and
  // write even when the checked-in file is read-only.
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
  EXPECT_FALSE(talvoren::test::readAll(path).startsWith("SQLite format 3"));

  auto db = AppDatabase::openAt(path, fixturePassphrase);
  auto clients = db->clients().select();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].id, QStringLiteral("c-phone-1"));
  EXPECT_EQ(clients[0].realName, QStringLiteral("김하늘"));
  EXPECT_EQ(clients[0].counselingType, QStringLiteral("adult"));
  EXPECT_EQ(clients[0].memo, QStringLiteral("휴대폰에서 만든 메모"));
  EXPECT_EQ(clients[0].createdAt, QDateTime::fromSecsSinceEpoch(1700000000));
  EXPECT_EQ(clients[0].tagsJson, QStringLiteral("[\"불안\"]"));
  // The file was made at version 5, so opening it runs no upgrade step and the version stays 5.
  EXPECT_EQ(userVersion(*db), 5);

  // A different passphrase on the same copy must fail with SqlError, so the file is really keyed
  // with the fixture passphrase.
  auto wrong = AppDatabase::openAt(path, kPass);
  EXPECT_THROW(wrong->select(QStringLiteral("SELECT count(*) FROM sqlite_master;")), SqlError);
}
