#include "db/database.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "support/test_support.h"

using namespace talvoren;
using talvoren::test::TempDir;

namespace {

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

QStringList tablesOf(AppDatabase& db) {
  QStringList out;
  for (const SqlRow& r :
       db.select(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name;")))
    out << r.text(QStringLiteral("name"));
  return out;
}

}  // namespace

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
  db->close();
  QByteArray head = talvoren::test::readAll(path).left(16);
  EXPECT_FALSE(head.startsWith("SQLite format 3"));
}

TEST(DatabaseOpening, NoSystemSqliteIsLoaded) {
  QFile maps(QStringLiteral("/proc/self/maps"));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  const QByteArray all = maps.readAll();
  EXPECT_FALSE(all.contains("libsqlite3")) << "the system SQLite library is mapped into the process";
  EXPECT_FALSE(all.contains("libQt6Sql"));
}
