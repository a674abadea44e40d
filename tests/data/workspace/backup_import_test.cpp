#include "data/workspace/backup_import.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "app_strings.h"
#include "core/app_paths.h"
#include "core/zip_archive.h"
#include "support/phone_backup_builder.h"
#include "support/test_support.h"

using namespace talvoren;
using talvoren::test::PhoneBackupBuilder;
using talvoren::test::TempDir;
using talvoren::test::filesBelow;
using talvoren::test::readAll;

namespace {

const QDateTime kNow = QDateTime(QDate(2025, 3, 1), QTime(10, 0, 0, 123));

class BackupImport : public ::testing::Test {
 protected:
  void SetUp() override {
    AppPaths::setRoots(dir.file("support"), dir.file("documents"), dir.file("tmp"));
    Clock::setNow([] { return kNow; });
  }
  void TearDown() override {
    Clock::reset();
    AppPaths::resetRoots();
  }

  PhoneBackupBuilder builder() {
    PhoneBackupBuilder b(dir.file("phone_" + QString::number(++built)));
    b.clients.push_back(test::phoneClient("c1", "김하늘"));
    b.sessions.push_back(test::phoneSession("s1", "c1", 3));
    b.sessions.push_back(test::phoneSession("s2", "", 2));
    return b;
  }

  QString importedRoot() const { return dir.file("support/imported"); }


  qint64 count(AppDatabase& db, const QString& table) {
    return sqlInteger(db.select("SELECT count(*) FROM " + table + ";").front().at(0));
  }

  TempDir dir;
  int built = 0;
};

TEST_F(BackupImport, UnpacksDatabaseAndRecordingsIntoAFolderOfTheirOwn) {
  PhoneBackupBuilder b = builder();
  const QString zip = b.write(dir.file("my.backup.zip"));

  ImportedBackup opened = importBackup(zip);

  EXPECT_EQ(opened.dir, QDir(importedRoot()).filePath("my.backup_" + QString::number(kNow.toMSecsSinceEpoch())));
  EXPECT_EQ(opened.id, QFileInfo(zip).absoluteFilePath());
  ASSERT_TRUE(opened.createdAt);
  EXPECT_EQ(*opened.createdAt, QDateTime(QDate(2025, 3, 1), QTime(9, 15, 2, 42)));
  EXPECT_EQ(opened.fileKey, std::optional<QByteArray>(b.fileKey));
  EXPECT_FALSE(opened.healed);
  EXPECT_FALSE(opened.notice);
  EXPECT_FALSE(opened.isLocal());

  EXPECT_EQ(filesBelow(opened.dir),
            QStringList({"counseling.db", "recordings/s1/chunk_0.enc", "recordings/s1/chunk_1.enc",
                         "recordings/s1/chunk_2.enc", "recordings/s2/chunk_0.enc", "recordings/s2/chunk_1.enc"}));
  for (int seq = 0; seq < 3; ++seq) {
    const QByteArray file = readAll(opened.dir + "/recordings/s1/" + test::chunkFileName(seq));
    EXPECT_EQ(file, readAll(b.chunkPath("s1", seq)));
    EXPECT_EQ(test::decryptChunk(*opened.fileKey, file), b.sessions[0].chunks[static_cast<size_t>(seq)]);
  }

  // The copy opens with the phone's passphrase and holds the phone's rows.
  EXPECT_EQ(count(*opened.db, "clients"), 1);
  EXPECT_EQ(count(*opened.db, "sessions"), 2);
  EXPECT_EQ(count(*opened.db, "segments"), 4);
  EXPECT_EQ(count(*opened.db, "recording_chunks"), 5);
  EXPECT_EQ(opened.db->sessions().selectOne("id = ?", {toSql("s1")})->chunkDirPath, b.sessions[0].row.chunkDirPath);
  opened.db->close();

  // Nothing of the local workspace was made or touched.
  EXPECT_FALSE(QFileInfo::exists(dir.file("support/workspace")));
}

TEST_F(BackupImport, OpensASingleSessionBundleLikeAWholeBackup) {
  PhoneBackupBuilder b = builder();
  b.sessions.pop_back();
  b.bundleSessionId = QStringLiteral("s1");
  ImportedBackup opened = importBackup(b.write(dir.file("session_s1.zip")));
  EXPECT_EQ(filesBelow(opened.dir), QStringList({"counseling.db", "recordings/s1/chunk_0.enc",
                                                 "recordings/s1/chunk_1.enc", "recordings/s1/chunk_2.enc"}));
  EXPECT_EQ(count(*opened.db, "sessions"), 1);
  opened.db->close();
}

TEST_F(BackupImport, RefusesABackupWithoutDatabaseKeysOrPassphraseBeforeWritingAnything) {
  struct Case {
    const char* name;
    std::function<void(PhoneBackupBuilder&)> change;
    QString (*expected)();
  };
  const std::vector<Case> cases = {
      {"no counseling.db", [](PhoneBackupBuilder& b) { b.withDatabase = false; }, &S::errBackupNoDb},
      {"a PC backup's local.db",
       [](PhoneBackupBuilder& b) {
         b.withDatabase = false;
         b.extraEntries.push_back({"local.db", "x"});
       },
       &S::errBackupNoDb},
      {"a folder named counseling.db", [](PhoneBackupBuilder& b) {
         b.withDatabase = false;
         b.extraEntries.push_back({"counseling.db/", {}});
       }, &S::errBackupNoDb},
      {"no keys.json", [](PhoneBackupBuilder& b) { b.withKeys = false; }, &S::errBackupNoKeys},
      {"empty passphrase", [](PhoneBackupBuilder& b) { b.keysJson = R"({"db_passphrase":"","file_key":"AAAA"})"; },
       &S::errBackupEmptyKey},
      {"no passphrase", [](PhoneBackupBuilder& b) { b.keysJson = R"({"file_key":"AAAA"})"; }, &S::errBackupEmptyKey},
      {"passphrase not text", [](PhoneBackupBuilder& b) { b.keysJson = R"({"db_passphrase":42})"; },
       &S::errBackupEmptyKey},
  };
  for (bool ko : {true, false}) {
    S::setKo(ko);
    for (const Case& c : cases) {
      PhoneBackupBuilder b = builder();
      c.change(b);
      const QString zip = b.write(dir.file(QStringLiteral("bad_%1.zip").arg(built)));
      try {
        importBackup(zip);
        ADD_FAILURE() << c.name << ": no error";
      } catch (const BackupFormatError& e) {
        EXPECT_EQ(e.message, c.expected()) << c.name;
        EXPECT_EQ(QString::fromStdString(e.what()), c.expected()) << c.name;
      }
      EXPECT_TRUE(QDir(importedRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()) << c.name;
    }
  }
  S::setKo(true);
  EXPECT_EQ(S::errBackupNoDb(), QStringLiteral("백업에 counseling.db가 없습니다."));
}

TEST_F(BackupImport, BrokenKeysJsonAndNonArchivesFailWithoutAnImportFolder) {
  PhoneBackupBuilder b = builder();
  b.keysJson = "{not json";
  EXPECT_THROW(importBackup(b.write(dir.file("broken_keys.zip"))), BackupFormatError);

  test::writeAll(dir.file("not_a_zip.zip"), QByteArray(5000, 'x'));
  EXPECT_THROW(importBackup(dir.file("not_a_zip.zip")), ZipFormatError);
  EXPECT_THROW(importBackup(dir.file("missing.zip")), ZipFileError);
  EXPECT_FALSE(QFileInfo::exists(importedRoot()) &&
               !QDir(importedRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(BackupImport, RecordingEntriesLandOnlyInsideRecordingsUnderAPlainSessionId) {
  PhoneBackupBuilder b = builder();
  const QByteArray evil = "overwritten";
  for (const char* name : {"recordings/../counseling.db", "recordings/s1/../../counseling.db",
                           "recordings/../../escape.txt", "recordings/..\\..\\escape2.txt", "recordings\\..\\counseling.db",
                           "recordings/./dot.enc", "recordings/../recordings/s9/climb.enc", "recordings//etc/x.enc",
                           "recordings/s1/sub/../../../up.enc", "../outside.txt", "/abs/recordings/x.enc"})
    b.extraEntries.push_back({name, evil});
  b.extraEntries.push_back({"recordings/s3/chunk_0.enc", "plain"});  // an ordinary extra entry still lands

  ImportedBackup opened = importBackup(b.write(dir.file("hostile.zip")));

  const QStringList files = filesBelow(opened.dir);
  EXPECT_EQ(files, QStringList({"counseling.db", "recordings/s1/chunk_0.enc", "recordings/s1/chunk_1.enc",
                                "recordings/s1/chunk_2.enc", "recordings/s2/chunk_0.enc", "recordings/s2/chunk_1.enc",
                                "recordings/s3/chunk_0.enc"}));
  EXPECT_EQ(readAll(opened.dir + "/counseling.db"), readAll(b.databasePath()));
  EXPECT_FALSE(QFileInfo::exists(dir.file("escape.txt")));
  EXPECT_FALSE(QFileInfo::exists(dir.file("support/escape.txt")));
  EXPECT_FALSE(QFileInfo::exists(dir.file("support/imported/escape.txt")));
  EXPECT_EQ(count(*opened.db, "sessions"), 2);
  opened.db->close();
}

TEST_F(BackupImport, CreationTimeComesFromTheManifestOrIsNone) {
  struct Case {
    std::optional<QByteArray> manifest;  // none: no manifest entry
    std::optional<QDateTime> expected;
  };
  const QDateTime local(QDate(2025, 3, 1), QTime(9, 15, 2, 42));
  const std::vector<Case> cases = {
      {R"({"app":"fernquill","createdAt":"2025-03-01T09:15:02.042"})", local},
      {R"({"createdAt":"2025-03-01T09:15:02.042123"})", local},
      {R"({"createdAt":"2025-03-01 09:15:02.042"})", local},
      {R"({"createdAt":"2025-03-01T00:15:02Z"})", QDateTime(QDate(2025, 3, 1), QTime(0, 15, 2), Qt::UTC)},
      {R"({"createdAt":"2025-03-01T09:15:02+09:00"})", QDateTime(QDate(2025, 3, 1), QTime(0, 15, 2), Qt::UTC)},
      {R"({"createdAt":"not a time"})", std::nullopt},
      {R"({"createdAt":1740000000})", std::nullopt},
      {R"({"app":"fernquill"})", std::nullopt},
      {"[1,2]", std::nullopt},
      {"{broken", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    PhoneBackupBuilder b = builder();
    if (c.manifest)
      b.manifestJson = *c.manifest;
    else
      b.withManifest = false;
    ImportedBackup opened = importBackup(b.write(dir.file(QStringLiteral("m%1.zip").arg(built))));
    const QString label = c.manifest ? QString::fromUtf8(*c.manifest) : QStringLiteral("no manifest");
    ASSERT_EQ(opened.createdAt.has_value(), c.expected.has_value()) << label.toStdString();
    if (c.expected) EXPECT_EQ(opened.createdAt->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch()) << label.toStdString();
    opened.db->close();
  }
}

// The window writes the creation time with its clock fields as they stand:
// a time without a zone as written, one with a zone designator in UTC.
TEST_F(BackupImport, CreationTimeWithAZoneIsShownInUtc) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"2025-03-01T09:15:02.042", "2025.03.01 09:15"},
      {"2025-03-01T00:15:02Z", "2025.03.01 00:15"},
      {"2025-03-01T09:15:02+09:00", "2025.03.01 00:15"},
      {"2025-03-01T03:15:02.042123-05:30", "2025.03.01 08:45"},
  };
  for (const auto& [createdAt, shown] : cases) {
    PhoneBackupBuilder b = builder();
    b.createdAt = createdAt;
    ImportedBackup opened = importBackup(b.write(dir.file(QStringLiteral("z%1.zip").arg(built))));
    ASSERT_TRUE(opened.createdAt) << createdAt.toStdString();
    EXPECT_EQ(opened.createdAt->toString(QStringLiteral("yyyy.MM.dd HH:mm")).toStdString(), shown.toStdString())
        << createdAt.toStdString();
    opened.db->close();
  }
}

TEST_F(BackupImport, FileKeyIsTheDecodedBase64OrNone) {
  const QByteArray key = QByteArray::fromHex("fbff00112233445566778899aabbccddeeff00112233445566778899aabbccdd");
  struct Case {
    QByteArray keys;
    std::optional<QByteArray> expected;
  };
  const std::vector<Case> cases = {
      {R"({"db_passphrase":"PASS","file_key":")" + key.toBase64() + "\"}", key},
      {R"({"db_passphrase":"PASS","file_key":")" + key.toBase64(QByteArray::Base64UrlEncoding) + "\"}", key},
      {R"({"db_passphrase":"PASS"})", std::nullopt},
      {R"({"db_passphrase":"PASS","file_key":""})", std::nullopt},
      {R"({"db_passphrase":"PASS","file_key":"@@not base64@@"})", std::nullopt},
      {R"({"db_passphrase":"PASS","file_key":7})", std::nullopt},
  };
  for (const Case& c : cases) {
    PhoneBackupBuilder b = builder();
    b.passphrase = "PASS";
    b.keysJson = c.keys;
    ImportedBackup opened = importBackup(b.write(dir.file(QStringLiteral("k%1.zip").arg(built))));
    EXPECT_EQ(opened.fileKey, c.expected) << c.keys.toStdString();
    EXPECT_EQ(count(*opened.db, "sessions"), 2);  // opens with the passphrase of keys.json
    opened.db->close();
  }
}

TEST_F(BackupImport, OpeningTheSameFileTwiceMakesTwoFolders) {
  const QString zip = builder().write(dir.file("twice.zip"));
  ImportedBackup first = importBackup(zip);
  ImportedBackup second = importBackup(zip);  // the clock stands still: same millisecond
  EXPECT_NE(first.dir, second.dir);
  EXPECT_EQ(filesBelow(first.dir), filesBelow(second.dir));
  EXPECT_TRUE(QFileInfo(second.dir).fileName().startsWith("twice_"));
  first.db->close();
  second.db->close();
}

TEST_F(BackupImport, AWrongPassphraseSurfacesAtTheFirstStatement) {
  PhoneBackupBuilder b = builder();
  b.keysJson = R"({"db_passphrase":"not the phone's"})";
  ImportedBackup opened = importBackup(b.write(dir.file("wrong.zip")));
  EXPECT_THROW(opened.db->select("SELECT count(*) FROM sqlite_master;"), std::exception);
  opened.db->close();
}

}  // namespace
