// A database file that came from outside (the phone's) is opened defensively.

#include <gtest/gtest.h>

#include <QFileInfo>

#include "db/database.h"
#include "support/test_support.h"

using namespace talvoren;

namespace {

qint64 pragma(AppDatabase& db, const QString& name) {
  return sqlInteger(db.select("PRAGMA " + name + ";").front().at(0));
}

class ForeignDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("phone/counseling.db");
    auto own = AppDatabase::openAt(path, "phone-pass");
    own->clients().insert(ClientsCompanion::insert("c1", "김하늘", QDateTime::fromSecsSinceEpoch(1740000000)));
    own->close();
  }
  test::TempDir dir;
  QString path;
};

TEST_F(ForeignDatabase, ItsConnectionDistrustsTheSchemaAndChecksCellSizes) {
  auto foreign = AppDatabase::openAt(path, "phone-pass", DatabaseOrigin::Foreign);
  EXPECT_EQ(pragma(*foreign, "trusted_schema"), 0);
  EXPECT_EQ(pragma(*foreign, "cell_size_check"), 1);
  EXPECT_EQ(foreign->clients().select().size(), 1u);
  // Defensive: the schema cannot be rewritten through writable_schema.
  foreign->execute("PRAGMA writable_schema = ON;");
  EXPECT_THROW(foreign->execute("UPDATE sqlite_master SET sql = sql WHERE name = 'clients';"), SqlError);
  foreign->close();

  // The workspace's own files are opened as before.
  auto own = AppDatabase::openAt(path, "phone-pass");
  EXPECT_EQ(pragma(*own, "cell_size_check"), 0);
  own->execute("PRAGMA writable_schema = ON;");
  EXPECT_NO_THROW(own->execute("UPDATE sqlite_master SET sql = sql WHERE name = 'clients';"));
  own->close();
}

TEST_F(ForeignDatabase, AMissingForeignFileFailsAndIsNotCreated) {
  const QString missing = dir.file("nowhere/counseling.db");
  auto foreign = AppDatabase::openAt(missing, "phone-pass", DatabaseOrigin::Foreign);
  EXPECT_THROW(foreign->select("SELECT count(*) FROM sqlite_master;"), SqlError);
  EXPECT_FALSE(QFileInfo::exists(missing));
  EXPECT_FALSE(QFileInfo::exists(dir.file("nowhere")));
}

TEST_F(ForeignDatabase, AWrongPassphraseFailsAtTheFirstStatement) {
  auto foreign = AppDatabase::openAt(path, "not the phone's", DatabaseOrigin::Foreign);
  EXPECT_THROW(foreign->select("SELECT count(*) FROM clients;"), SqlError);
}

}  // namespace
