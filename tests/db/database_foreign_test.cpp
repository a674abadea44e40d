// A database file that came from outside (the phone's) is opened defensively.

#include <gtest/gtest.h>

#include <QFileInfo>

#include <chrono>
#include <thread>

#include "db/database.h"
#include "support/crafted_schema.h"
#include "support/phone_backup_builder.h"
#include "support/test_support.h"

using namespace talvoren;

namespace {

qint64 pragma(AppDatabase& db, const QString& name) {
  return sqlInteger(db.select("PRAGMA " + name + ";").front().at(0));
}

// Each test gets a fresh temporary directory and a file written by an ordinary, non-foreign open
// holding exactly one client. The foreign opens in the tests then read a file whose schema and
// contents are known.
class ForeignDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("phone/counseling.db");
    auto own = AppDatabase::openAt(path, "phone-pass");
    own->clients().insert(ClientsCompanion::insert("c1", "김하늘", QDateTime::fromSecsSinceEpoch(1740000000)));
    // The setup handle is closed so that each test's own opens are the only handles on the file.
    own->close();
  }
  test::TempDir dir;
  QString path;
};

TEST_F(ForeignDatabase, ItsConnectionDistrustsTheSchemaAndChecksCellSizes) {
  // A foreign open is expected to turn trusted_schema off and cell_size_check on. The ordinary
  // open below reports cell_size_check off, so these settings belong to the connection's origin,
  // not to the file.
  auto foreign = AppDatabase::openAt(path, "phone-pass", DatabaseOrigin::Foreign);
  EXPECT_EQ(pragma(*foreign, "trusted_schema"), 0);
  EXPECT_EQ(pragma(*foreign, "cell_size_check"), 1);
  // The defensive settings still let ordinary tables be read.
  EXPECT_EQ(foreign->clients().select().size(), 1u);
  // Defensive: the schema cannot be rewritten through writable_schema.
  foreign->execute("PRAGMA writable_schema = ON;");
  // Even after writable_schema is turned on, an identity rewrite of the clients row in
  // sqlite_master must throw on the foreign handle.
  EXPECT_THROW(foreign->execute("UPDATE sqlite_master SET sql = sql WHERE name = 'clients';"), SqlError);
  foreign->close();

  // The workspace's own files are opened as before.
  auto own = AppDatabase::openAt(path, "phone-pass");
  // This is checked after the foreign handle closed, so the value reflects the ordinary open
  // alone.
  EXPECT_EQ(pragma(*own, "cell_size_check"), 0);
  own->execute("PRAGMA writable_schema = ON;");
  // sql = sql leaves the schema as it was, so success here only shows that the ordinary handle
  // permits the write.
  EXPECT_NO_THROW(own->execute("UPDATE sqlite_master SET sql = sql WHERE name = 'clients';"));
  own->close();
}

TEST_F(ForeignDatabase, AMissingForeignFileFailsAndIsNotCreated) {
  const QString missing = dir.file("nowhere/counseling.db");
  // The open itself does not throw; the first statement does. Neither the file nor its parent
  // directory may appear, so a foreign open creates nothing on disk.
  auto foreign = AppDatabase::openAt(missing, "phone-pass", DatabaseOrigin::Foreign);
  EXPECT_THROW(foreign->select("SELECT count(*) FROM sqlite_master;"), SqlError);
  EXPECT_FALSE(QFileInfo::exists(missing));
  EXPECT_FALSE(QFileInfo::exists(dir.file("nowhere")));
}

TEST_F(ForeignDatabase, AWrongPassphraseFailsAtTheFirstStatement) {
  auto foreign = AppDatabase::openAt(path, "not the phone's", DatabaseOrigin::Foreign);
  // The passphrase is not checked at open. The first read is where a wrong key surfaces as
  // SqlError.
  EXPECT_THROW(foreign->select("SELECT count(*) FROM clients;"), SqlError);
}

// A phone's database as the phone writes it, changed by `statements`.
QString phoneDatabase(const test::TempDir& dir, const QString& name, const QStringList& statements) {
  // The crafted statements follow the phone-shaped indexes, so each variant differs from the
  // phone's own file only by them. The zip is written alongside, and the database file, not the
  // zip, is returned.
  test::PhoneBackupBuilder b(dir.file(name));
  b.clients.push_back(test::phoneClient("c1", "김하늘"));
  b.sessions.push_back(test::phoneSession("s1", "c1", 1));
  b.databaseStatements = test::phoneShapedIndexes() + statements;
  b.write(dir.file(name + ".zip"));
  return b.databasePath();
}

TEST_F(ForeignDatabase, ASchemaThisProgramDoesNotReadIsRefusedBeforeAnyTableIsRead) {
  for (const test::CraftedSchema& crafted : test::craftedSchemas()) {
    SCOPED_TRACE(crafted.name);
    // Spaces become underscores so that each crafted schema's name can serve as the name of its
    // own file.
    const QString file = phoneDatabase(dir, QString::fromUtf8(crafted.name).replace(u' ', u'_'), crafted.statements);
    auto foreign = AppDatabase::openAt(file, "phone-pass-7Qh3k9LwXr2mZp1s", DatabaseOrigin::Foreign);
    test::finishWithin(std::chrono::seconds(20), [&] {
      try {
        // Refusal must come from the first table read as ForeignFileError with reason Schema. Any
        // other exception type escapes this catch and fails the test, and a read that returns
        // fails through ADD_FAILURE.
        foreign->sessions().select();
        ADD_FAILURE() << "the file was read";
      } catch (const ForeignFileError& e) {
        EXPECT_EQ(e.reason(), ForeignFileError::Reason::Schema) << e.what();
      }
    });
    foreign->close();
  }
  // The same file as the phone writes it opens and reads.
  const QString real = phoneDatabase(dir, "real", {});
  auto foreign = AppDatabase::openAt(real, "phone-pass-7Qh3k9LwXr2mZp1s", DatabaseOrigin::Foreign);
  EXPECT_EQ(foreign->sessions().select().size(), 1u);
  EXPECT_EQ(foreign->segments().select().size(), 2u);
}

TEST_F(ForeignDatabase, AnOlderFileIsStillUpgradedAndRead) {
  // A version-3 phone file: no genogram and no version-5 chart columns.
  auto own = AppDatabase::openAt(path, "phone-pass");
  // Dropping the six newer columns and setting user_version to 3 makes an older file. The foreign
  // open must still upgrade it to version 5 before reading.
  own->execute(
      "ALTER TABLE clients DROP COLUMN genogram_json; ALTER TABLE clients DROP COLUMN personal_info;"
      "ALTER TABLE clients DROP COLUMN family_relations; ALTER TABLE clients DROP COLUMN social_relations;"
      "ALTER TABLE clients DROP COLUMN developmental_history; ALTER TABLE clients DROP COLUMN impression_observation;"
      "PRAGMA user_version = 3;");
  own->close();
  auto foreign = AppDatabase::openAt(path, "phone-pass", DatabaseOrigin::Foreign);
  const auto clients = foreign->clients().select();
  ASSERT_EQ(clients.size(), 1u);
  // The restored column has no value for the old row, so genogramJson is empty.
  EXPECT_FALSE(clients.front().genogramJson);
  EXPECT_EQ(pragma(*foreign, "user_version"), 5);
}

TEST_F(ForeignDatabase, AReadPastTheMemoryAFileOfItsSizeAllowsStops) {
  auto foreign = AppDatabase::openAt(path, "phone-pass", DatabaseOrigin::Foreign);
  ASSERT_EQ(foreign->clients().select().size(), 1u);
  // Both reads are recursive CTEs with no end. The first makes SQLite hold ever more rows for the
  // sort, and the second streams rows that the program itself keeps. Each must stop with reason
  // Memory.
  const char* endless[] = {
      // Sorting rows that never end grows SQLite's own heap...
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
      "SELECT i, randomblob(4096) FROM n ORDER BY i DESC;",
      // ...handing them on grows what the program keeps of them.
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i, 'row' FROM n;",
  };
  for (const char* sql : endless) {
    SCOPED_TRACE(sql);
    test::finishWithin(std::chrono::seconds(30), [&] {
      try {
        foreign->select(sql);
        ADD_FAILURE() << "the read ended by itself";
      } catch (const ForeignFileError& e) {
        EXPECT_EQ(e.reason(), ForeignFileError::Reason::Memory) << e.what();
      }
    });
  }
  // The handle reads on: the bound is one statement's.
  EXPECT_EQ(foreign->clients().select().size(), 1u);
}

// A read that never ends by itself and takes no memory.
constexpr const char* kEndlessCount =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n;";

TEST_F(ForeignDatabase, StoppingOrClosingEndsARunningReadFromAnyThread) {
  struct Way {
    const char* name;
    std::function<void(AppDatabase&)> stop;
  };
  const Way ways[] = {
      {"stopReads", [](AppDatabase& db) { db.stopReads(); }},
      {"stopAllForeignReads", [](AppDatabase&) { AppDatabase::stopAllForeignReads(); }},
      {"close", [](AppDatabase& db) { db.close(); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // A fresh handle is used for each way, since close ends the one before.
    auto foreign = AppDatabase::openAt(path, "phone-pass", DatabaseOrigin::Foreign);
    ASSERT_EQ(foreign->clients().select().size(), 1u);
    std::atomic<bool> started{false};
    std::exception_ptr failure;
    std::thread reader([&] {
      started = true;
      try {
        foreign->select(kEndlessCount);
      } catch (...) {
        failure = std::current_exception();
      }
    });
    while (!started) std::this_thread::yield();
    // The extra 100 ms aims to land the stop while the count is running rather than before the
    // select begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    test::finishWithin(std::chrono::seconds(20), [&] {
      way.stop(*foreign);
      // The join runs inside the 20-second bound, so a stop that fails to end the read fails the
      // test instead of leaving join waiting.
      reader.join();
    });
    ASSERT_TRUE(failure);
    try {
      // The reader must have thrown, and only a SqlError that reports interrupted is accepted.
      // Anything not caught as SqlError escapes here.
      std::rethrow_exception(failure);
    } catch (const SqlError& e) {
      EXPECT_TRUE(e.interrupted()) << e.what();
    }
  }
}

TEST_F(ForeignDatabase, AStoppedHandleStillWritesButReadsNoMore) {
  // Long enough for the watch to look at it many times.
  const QString counted =
      "(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) SELECT count(*) FROM n)";
  auto foreign = AppDatabase::openAt(path, "phone-pass", DatabaseOrigin::Foreign);
  // The stop comes before any statement, yet the write and the transaction below must still run to
  // completion.
  foreign->stopReads();
  // A write, and a read inside a transaction, would lose what they wrote.
  EXPECT_NO_THROW(foreign->execute("UPDATE clients SET memo = 'kept ' || " + counted + ";"));
  foreign->transaction([&] {
    foreign->execute("UPDATE clients SET counseling_type = 'kept';");
    // The subquery counts all 200000 rows inside the transaction rather than being cut short.
    EXPECT_EQ(sqlInteger(foreign->select("SELECT " + counted + ";").front().at(0)), 200000);
  });
  try {
    // A plain read outside a transaction is refused with an interrupted SqlError.
    foreign->select(kEndlessCount);
    ADD_FAILURE() << "the read ran";
  } catch (const SqlError& e) {
    EXPECT_TRUE(e.interrupted()) << e.what();
  }
  foreign->close();
  auto own = AppDatabase::openAt(path, "phone-pass");
  // The workspace's own handles are never stopped.
  own->stopReads();
  const Client client = own->clients().select().front();
  // "kept 200000" proves that the UPDATE's subquery counted to the end on the stopped handle, and
  // counseling_type proves that the transaction committed.
  EXPECT_EQ(client.memo, std::optional<QString>("kept 200000"));
  EXPECT_EQ(client.counselingType, std::optional<QString>("kept"));
}

}  // namespace
