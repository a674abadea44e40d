// The application-support tree holds counselling records and the keys to
// them: on Linux nothing in it may be open to the group or to other users,
// whatever the umask would have made of it.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include "data/workspace/backup_import.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "support/phone_backup_builder.h"
#include "support/test_support.h"

#ifndef Q_OS_WIN

using namespace talvoren;
using talvoren::test::modeOf;
using talvoren::test::openToOthers;
using talvoren::test::TempDir;

namespace {

class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override { AppPaths::setRoots(dir.file("support"), dir.file("documents"), dir.file("tmp")); }
  void TearDown() override { AppPaths::resetRoots(); }

  test::ScopedUmask usualUmask;
  TempDir dir;
};

TEST_F(PrivateFiles, AnOpenedPhoneBackupIsClosedToOtherUsers) {
  test::PhoneBackupBuilder b(dir.file("phone"));
  b.clients.push_back(test::phoneClient("c1", "김하늘"));
  b.sessions.push_back(test::phoneSession("s1", "c1", 2));
  // The recording key travels in the clear beside the chunks.
  b.extraEntries.push_back({QStringLiteral("recordings/s1/source.key"), test::randomKey().toBase64()});
  const QString zip = b.write(dir.file("backup.zip"));

  ImportedBackup opened = importBackup(zip);
  // A write brings the database's "-wal" and "-shm" files into being.
  opened.db->execute(QStringLiteral("CREATE TABLE probe(x); INSERT INTO probe VALUES (1);"));

  ASSERT_TRUE(QFileInfo::exists(opened.dir + QStringLiteral("/recordings/s1/source.key")));
  ASSERT_TRUE(QFileInfo::exists(opened.dir + QStringLiteral("/counseling.db-wal")));
  EXPECT_EQ(openToOthers(dir.file("support")).join(u'\n').toStdString(), "");
}

TEST_F(PrivateFiles, ANewDatabaseAndItsLogFilesAreOwnerOnly) {
  // The folder is private already; the files must not rely on it.
  const QString ws = dir.file("ws");
  ASSERT_TRUE(QDir().mkpath(ws));
  const QString path = ws + QStringLiteral("/local.db");
  std::shared_ptr<AppDatabase> db = AppDatabase::openAt(path, QStringLiteral("pass-phrase-for-the-test"));
  db->execute(QStringLiteral("CREATE TABLE probe(x); INSERT INTO probe VALUES (1);"));

  for (const QString& name : {QStringLiteral("local.db"), QStringLiteral("local.db-wal"),
                              QStringLiteral("local.db-shm")})
    EXPECT_EQ(modeOf(ws + u'/' + name), 0600) << name.toStdString();
}

}  // namespace

#endif
