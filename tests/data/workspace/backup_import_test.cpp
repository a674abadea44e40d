/*
 * Tests for importBackup, which opens a phone backup zip (or a single-session bundle), checks that
 * it holds counseling.db and a keys.json with a text passphrase, weighs the entries it would write
 * against the free disk space, and unpacks the database and recordings into a folder of its own
 * under support/imported. The returned ImportedBackup carries that folder, the zip's absolute path
 * as its id, the manifest's creation time, the decoded file key and a database opened with the
 * backup's passphrase. A killed run leaves a hidden ".part" folder beside a lock file;
 * importBackup and sweepStaleImports remove those whose lock names no live process. The fixture
 * pins the path roots and the clock, so folder names and timestamps come out the same on every
 * run.
 */
#include "data/workspace/backup_import.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>

#include <QCryptographicHash>

#include <chrono>
#include <filesystem>

#ifdef Q_OS_UNIX
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/clock.h"
#include "core/free_space.h"
#include "core/zip_archive.h"
#include "data/workspace/error_log.h"
#include "data/workspace/library_dao.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"
#include "support/crafted_schema.h"
#include "support/phone_backup_builder.h"
#include "support/test_support.h"
#include "texts/app_strings.h"

using namespace talvoren;
using talvoren::test::PhoneBackupBuilder;
using talvoren::test::TempDir;
using talvoren::test::filesBelow;
using talvoren::test::readAll;

namespace {

// The folder-name suffix is kNow.toMSecsSinceEpoch(), so the 123 ms here end up in every imported
// folder's name.
const QDateTime kNow = QDateTime(QDate(2025, 3, 1), QTime(10, 0, 0, 123));

// Each test gets its own TempDir; AppPaths points support, documents and tmp into it, so
// "imported" is created only under dir/support.
class BackupImport : public ::testing::Test {
 protected:
  // The clock never advances, so two imports in one test fall in the same millisecond;
  // OpeningTheSameFileTwiceMakesTwoFolders depends on that.
  void SetUp() override {
    AppPaths::setRoots(dir.file("support"), dir.file("documents"), dir.file("tmp"));
    Clock::setNow([] { return kNow; });
  }
  // Clearing the free-space override keeps a query installed by BackupImportRoom out of later
  // tests.
  void TearDown() override {
    FreeSpace::setQueryForTesting({});
    Clock::reset();
    AppPaths::resetRoots();
  }

  // Each call writes into a fresh phone_N folder through the counter, so several builders in one
  // test never share files. The default backup has s1 with three chunks for client c1 and s2 with
  // two chunks and no client, which gives the five recording_chunks rows and five chunk files
  // checked below.
  PhoneBackupBuilder builder() {
    PhoneBackupBuilder b(dir.file("phone_" + QString::number(++built)));
    b.clients.push_back(test::phoneClient("c1", "김하늘"));
    b.sessions.push_back(test::phoneSession("s1", "c1", 3));
    b.sessions.push_back(test::phoneSession("s2", "", 2));
    return b;
  }

  QString importedRoot() const { return dir.file("support/imported"); }
  // Everything under "imported", hidden entries too.
  QStringList importedEntries() const {
    // Hidden and System are included so the dot-prefixed ".part" folders and their lock files show
    // up in the listing.
    return QDir(importedRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                          QDir::Name);
  }


  // count(*) always returns exactly one row, so front() has a row to read; the table name is
  // pasted into the SQL text as given.
  qint64 count(AppDatabase& db, const QString& table) {
    return sqlInteger(db.select("SELECT count(*) FROM " + table + ";").front().at(0));
  }

  TempDir dir;
  // Also used to give every zip written in a loop its own file name.
  int built = 0;
};

TEST_F(BackupImport, UnpacksDatabaseAndRecordingsIntoAFolderOfTheirOwn) {
  PhoneBackupBuilder b = builder();
  const QString zip = b.write(dir.file("my.backup.zip"));

  ImportedBackup opened = importBackup(zip);

  // Only the last suffix is dropped: "my.backup.zip" becomes "my.backup", followed by "_" and the
  // millisecond time.
  EXPECT_EQ(opened.dir, QDir(importedRoot()).filePath("my.backup_" + QString::number(kNow.toMSecsSinceEpoch())));
  EXPECT_EQ(opened.id, QFileInfo(zip).absoluteFilePath());
  ASSERT_TRUE(opened.createdAt);
  // The builder's default manifest time, read back with its milliseconds.
  EXPECT_EQ(*opened.createdAt, QDateTime(QDate(2025, 3, 1), QTime(9, 15, 2, 42)));
  EXPECT_EQ(opened.fileKey, std::optional<QByteArray>(b.fileKey));
  EXPECT_FALSE(opened.healed);
  EXPECT_FALSE(opened.notice);
  EXPECT_FALSE(opened.isLocal());

  // keys.json and the manifest are read but never unpacked; only the database and the chunk files
  // land on disk.
  EXPECT_EQ(filesBelow(opened.dir),
            QStringList({"counseling.db", "recordings/s1/chunk_0.enc", "recordings/s1/chunk_1.enc",
                         "recordings/s1/chunk_2.enc", "recordings/s2/chunk_0.enc", "recordings/s2/chunk_1.enc"}));
  for (int seq = 0; seq < 3; ++seq) {
    const QByteArray file = readAll(opened.dir + "/recordings/s1/" + test::chunkFileName(seq));
    EXPECT_EQ(file, readAll(b.chunkPath("s1", seq)));
    // Decrypting with the returned key gives back the builder's plaintext, which proves the key
    // was decoded correctly and the chunks were copied byte for byte.
    EXPECT_EQ(test::decryptChunk(*opened.fileKey, file), b.sessions[0].chunks[static_cast<size_t>(seq)]);
  }

  // The copy opens with the phone's passphrase and holds the phone's rows.
  EXPECT_EQ(count(*opened.db, "clients"), 1);
  EXPECT_EQ(count(*opened.db, "sessions"), 2);
  EXPECT_EQ(count(*opened.db, "segments"), 4);
  EXPECT_EQ(count(*opened.db, "recording_chunks"), 5);
  // The session row keeps the chunk path the phone wrote; the import does not rewrite it to the
  // new folder.
  EXPECT_EQ(opened.db->sessions().selectOne("id = ?", {toSql("s1")})->chunkDirPath, b.sessions[0].row.chunkDirPath);
  opened.db->close();

  // Nothing of the local workspace was made or touched.
  EXPECT_FALSE(QFileInfo::exists(dir.file("support/workspace")));
}

TEST_F(BackupImport, OpensASingleSessionBundleLikeAWholeBackup) {
  PhoneBackupBuilder b = builder();
  // The bundle holds only s1, so s2 is removed before writing.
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
    // A getter rather than a string, so the expected text is fetched after S::setKo has chosen the
    // language.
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
  // Every case runs in both languages, because the message must follow the current setting.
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
        // what() carries the same text as message, so a generic std::exception handler also shows
        // the user's language.
        EXPECT_EQ(QString::fromStdString(e.what()), c.expected()) << c.name;
      }
      // Refusal happens before any write: the imported root stays empty, or is never created at
      // all.
      EXPECT_TRUE(QDir(importedRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()) << c.name;
    }
  }
  // The language setting is not reset by TearDown, so the test leaves Korean in place for later
  // tests.
  S::setKo(true);
  EXPECT_EQ(S::errBackupNoDb(), QStringLiteral("백업에 counseling.db가 없습니다."));
}

TEST_F(BackupImport, BrokenKeysJsonAndNonArchivesFailWithoutAnImportFolder) {
  PhoneBackupBuilder b = builder();
  b.keysJson = "{not json";
  // A keys.json that does not parse is a format error of the backup, unlike the manifest, whose
  // faults are ignored.
  EXPECT_THROW(importBackup(b.write(dir.file("broken_keys.zip"))), BackupFormatError);

  test::writeAll(dir.file("not_a_zip.zip"), QByteArray(5000, 'x'));
  // 5000 bytes with no zip structure fail in the zip reader; a path that does not exist fails one
  // step earlier, when the file is opened.
  EXPECT_THROW(importBackup(dir.file("not_a_zip.zip")), ZipFormatError);
  EXPECT_THROW(importBackup(dir.file("missing.zip")), ZipFileError);
  // Passes if the root was never created or exists but is empty.
  EXPECT_FALSE(QFileInfo::exists(importedRoot()) &&
               !QDir(importedRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

TEST_F(BackupImport, RecordingEntriesLandOnlyInsideRecordingsUnderAPlainSessionId) {
  PhoneBackupBuilder b = builder();
  const QByteArray evil = "overwritten";
  // Names that climb with "..", use backslashes, hold "." or empty segments, or lie outside
  // recordings/ are all dropped without failing the import.
  for (const char* name : {"recordings/../counseling.db", "recordings/s1/../../counseling.db",
                           "recordings/../../escape.txt", "recordings/..\\..\\escape2.txt", "recordings\\..\\counseling.db",
                           "recordings/./dot.enc", "recordings/../recordings/s9/climb.enc", "recordings//etc/x.enc",
                           "recordings/s1/sub/../../../up.enc", "../outside.txt", "/abs/recordings/x.enc"})
    b.extraEntries.push_back({name, evil});
  // An ordinary entry under a plain session id that no session row names is still unpacked.
  b.extraEntries.push_back({"recordings/s3/chunk_0.enc", "plain"});  // an ordinary extra entry still lands

  ImportedBackup opened = importBackup(b.write(dir.file("hostile.zip")));

  const QStringList files = filesBelow(opened.dir);
  EXPECT_EQ(files, QStringList({"counseling.db", "recordings/s1/chunk_0.enc", "recordings/s1/chunk_1.enc",
                                "recordings/s1/chunk_2.enc", "recordings/s2/chunk_0.enc", "recordings/s2/chunk_1.enc",
                                "recordings/s3/chunk_0.enc"}));
  // "recordings/../counseling.db" did not overwrite the real database: it still matches the
  // builder's file.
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
  // Fractions beyond milliseconds are cut off, a space is accepted in place of "T", and "Z" and
  // "+09:00" both resolve to 00:15:02 UTC. A number, a non-object or broken JSON gives no time but
  // still lets the import go through.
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
    // Compared as epoch milliseconds, so only the instant counts, not the time spec it carries.
    if (c.expected) EXPECT_EQ(opened.createdAt->toMSecsSinceEpoch(), c.expected->toMSecsSinceEpoch()) << label.toStdString();
    opened.db->close();
  }
}

// The window writes the creation time with its clock fields as they stand:
// a time without a zone as written, one with a zone designator in UTC.
TEST_F(BackupImport, CreationTimeWithAZoneIsShownInUtc) {
  // Worked case: 03:15 at -05:30 is 03:15 + 5:30 = 08:45 UTC; a time without a zone keeps its
  // clock fields as written.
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
  // Both the standard and the URL-safe base64 alphabet decode to the same key; a missing, empty,
  // undecodable or non-string file_key gives none without failing.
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
    // The passphrase in keys.json matches the builder's, so the database opens in every case
    // whatever happens to file_key.
    EXPECT_EQ(count(*opened.db, "sessions"), 2);  // opens with the passphrase of keys.json
    opened.db->close();
  }
}

TEST_F(BackupImport, OpeningTheSameFileTwiceMakesTwoFolders) {
  const QString zip = builder().write(dir.file("twice.zip"));
  ImportedBackup first = importBackup(zip);
  // With the same millisecond, the second import has to find another free name; only the "twice_"
  // prefix is pinned.
  ImportedBackup second = importBackup(zip);  // the clock stands still: same millisecond
  EXPECT_NE(first.dir, second.dir);
  EXPECT_EQ(filesBelow(first.dir), filesBelow(second.dir));
  EXPECT_TRUE(QFileInfo(second.dir).fileName().startsWith("twice_"));
  first.db->close();
  second.db->close();
}

// importBackup does not test the passphrase: it returns normally, and the mismatch first shows
// when a statement runs.
TEST_F(BackupImport, AWrongPassphraseSurfacesAtTheFirstStatement) {
  PhoneBackupBuilder b = builder();
  b.keysJson = R"({"db_passphrase":"not the phone's"})";
  ImportedBackup opened = importBackup(b.write(dir.file("wrong.zip")));
  EXPECT_THROW(opened.db->select("SELECT count(*) FROM sqlite_master;"), std::exception);
  opened.db->close();
}

QByteArray sha256Of(const QString& path) { return QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256); }

TEST_F(BackupImport, ACraftedDatabaseIsRefusedInTheUsersLanguageInsteadOfRead) {
  for (const test::CraftedSchema& crafted : test::craftedSchemas()) {
    SCOPED_TRACE(crafted.name);
    PhoneBackupBuilder b = builder();
    b.databaseStatements = crafted.statements;
    ImportedBackup opened = importBackup(b.write(dir.file("crafted_" + QString::number(built) + ".zip")));
    // What the window runs first, then what Records asks for.
    test::finishWithin(std::chrono::seconds(20), [&] {
      try {
        opened.db->select("SELECT count(*) FROM sqlite_master;");
        ADD_FAILURE() << "the file was opened";
      } catch (...) {
        // userErrorText turns whatever was thrown into the refusal text for foreign databases, not
        // the fallback string.
        EXPECT_EQ(userErrorText(std::current_exception(), "fallback"), S::errForeignDbRefused());
      }
      EXPECT_THROW(LibraryDao(opened.db).completedSessions(), ForeignFileError);
    });
    opened.db->close();
  }
}

TEST_F(BackupImport, ViewingABackupLeavesItsDatabaseAsItCame) {
  PhoneBackupBuilder b = builder();
  // As a phone writes it: none of the indexes this program adds to its own.
  b.databaseStatements = test::phoneShapedIndexes() << "UPDATE sessions SET status = 'completed';";
  ImportedBackup opened = importBackup(b.write(dir.file("phone.zip")));
  const QString file = QDir(opened.dir).filePath("counseling.db");
  const QByteArray before = sha256Of(file);

  LibraryDao dao(opened.db);
  EXPECT_EQ(dao.completedSessions().size(), 2u);
  EXPECT_EQ(dao.segments("s1").size(), 2u);
  EXPECT_EQ(dao.clients().size(), 1u);
  // trusted_schema must be off for a database that came from outside.
  EXPECT_EQ(sqlInteger(opened.db->select("PRAGMA trusted_schema;").front().at(0)), 0);
  // Viewing created no indexes with SQL text; entries with NULL sql are SQLite's automatic ones.
  EXPECT_EQ(sqlInteger(opened.db->select("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL;").front().at(0)),
            0);
  opened.db->close();
  // The hash taken before any query matches after close, so reading neither changed nor
  // checkpointed the file.
  EXPECT_EQ(sha256Of(file), before);
  // No -wal, -shm or -journal file stays beside the database after close.
  EXPECT_EQ(filesBelow(opened.dir).filter(QRegularExpression("^counseling\\.db")), QStringList{"counseling.db"});
}

TEST_F(BackupImport, EditsMadeWhileViewingStayInTheCopy) {
  PhoneBackupBuilder b = builder();
  ImportedBackup opened = importBackup(b.write(dir.file("edit.zip")));
  ClientsCompanion memo;
  memo.memo = OptText(QStringLiteral("seen on the PC"));
  opened.db->clients().update(memo, "id = ?", {toSql("c1")});
  opened.db->close();
  // Reopened as a foreign file with the phone's passphrase, the copy shows the edit, so writes
  // went into the imported database.
  auto again = AppDatabase::openAt(QDir(opened.dir).filePath("counseling.db"), b.passphrase, DatabaseOrigin::Foreign);
  EXPECT_EQ(again->clients().select().front().memo, std::optional<QString>("seen on the PC"));
}

// A lock file as a process that was killed while it held the lock leaves
// it: the lock file's own format, naming a process that no longer runs.
void plantDeadOwnersLock(const QString& lockPath) {
#ifdef Q_OS_UNIX
  // A real QLockFile is taken first to learn the lock file's format; that model file goes away
  // when live leaves its scope.
  const QString model = lockPath + QStringLiteral(".model");
  QByteArray content;
  {
    QLockFile live(model);
    ASSERT_TRUE(live.tryLock(0));
    content = readAll(model);
  }
  // The child exits at once and is reaped, so its pid names a process that no longer runs.
  const pid_t child = ::fork();
  // _exit skips atexit handlers and stream flushing, which the child must not run as a copy of the
  // test process.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  // The pid is on the first line; the rest of the lock content is kept and only the pid is
  // replaced.
  const qsizetype endOfPid = content.indexOf('\n');
  ASSERT_GT(endOfPid, 0);
  test::writeAll(lockPath, QByteArray::number(child) + content.mid(endOfPid));
#else
  Q_UNUSED(lockPath);
  ADD_FAILURE() << "a dead process's lock is planted through fork(), which this platform lacks";
#endif
}

TEST_F(BackupImport, AnImportCutOffHalfwayNeverLooksFinishedAndIsSweptLater) {
  // What killed runs left: unfinished folders that already hold a database
  // and recordings, one with the lock of its dead process, one whose lock
  // never got written, and a dead process's lock whose folder is gone. An
  // import of another live run and a finished import stay.
  const QString root = importedRoot();
  // Both unfinished folders already hold a database and a recording, as a run cut off after
  // unpacking would leave them.
  for (const char* name : {".old_1740000000000.part", ".nolock_1740000000001.part"}) {
    test::writeAll(root + "/" + name + "/counseling.db", "half");
    test::writeAll(root + "/" + name + "/recordings/s1/chunk_0.enc", "half");
  }
  plantDeadOwnersLock(root + "/.old_1740000000000.part.lock");
  plantDeadOwnersLock(root + "/.gone_1740000000002.part.lock");
  test::writeAll(root + "/.running_1740000000003.part/counseling.db", "still being written");
  // This process holds the lock, so its folder counts as a run still going on and must survive the
  // import's sweep.
  QLockFile running(root + "/.running_1740000000003.part.lock");
  ASSERT_TRUE(running.tryLock(0));
  test::writeAll(root + "/finished_1739000000000/counseling.db", "opened earlier");

  ImportedBackup opened = importBackup(builder().write(dir.file("fresh.zip")));
  opened.db->close();

  const QString fresh = "fresh_" + QString::number(kNow.toMSecsSinceEpoch());
  // The dead-lock folder, the folder without a lock and the orphan lock are gone; the live run,
  // the finished import and the new folder remain.
  EXPECT_EQ(importedEntries(), QStringList({".running_1740000000003.part", ".running_1740000000003.part.lock",
                                            "finished_1739000000000", fresh}));
  EXPECT_EQ(opened.dir, root + "/" + fresh);
  EXPECT_EQ(readAll(root + "/finished_1739000000000/counseling.db"), "opened earlier");

  // Once that run has died too, the sweep at start-up clears it.
  running.unlock();
  test::writeAll(root + "/.running_1740000000003.part/counseling.db", "cut off");
  plantDeadOwnersLock(root + "/.running_1740000000003.part.lock");
  sweepStaleImports();
  EXPECT_EQ(importedEntries(), QStringList({"finished_1739000000000", fresh}));
}

TEST_F(BackupImport, AFailedImportTakesItsUnfinishedFolderAway) {
  PhoneBackupBuilder b = builder();
  const QString zip = b.write(dir.file("damaged.zip"));
  // The last recording's stored bytes no longer match their checksum: it
  // fails only after the database and the other chunks were written.
  QByteArray bytes = readAll(zip);
  const QByteArray chunk = readAll(b.chunkPath("s2", 1));
  const qsizetype at = bytes.indexOf(chunk);
  ASSERT_GE(at, 0);
  // XOR with 0x5a changes one byte of the stored chunk so its CRC no longer matches; the byte is
  // found by searching for the chunk's bytes in the archive.
  bytes[at + 20] = static_cast<char>(bytes[at + 20] ^ 0x5a);
  test::writeAll(zip, bytes);

  EXPECT_THROW(importBackup(zip), ZipFormatError);
  // The half-written folder, with the database and earlier chunks in it, is removed on failure.
  EXPECT_TRUE(importedEntries().isEmpty()) << importedEntries().join(", ").toStdString();
}

TEST_F(BackupImport, ImportFoldersAreOwnerOnly) {
  ImportedBackup opened = importBackup(builder().write(dir.file("private.zip")));
  opened.db->close();
  namespace fs = std::filesystem;
  // The imported root and every folder beneath it must be 0700.
  for (const QString& folder : {importedRoot(), opened.dir, opened.dir + "/recordings", opened.dir + "/recordings/s1"})
    EXPECT_EQ(fs::status(toFsPath(folder)).permissions() & fs::perms::all, fs::perms::owner_all) << folder.toStdString();
}

// A zip can say anything about the sizes of its entries; what it would
// unpack to is weighed against the disk before anything is written.
class BackupImportRoom : public BackupImport {
 protected:
  // Every path queried is recorded, so the test can check which folder's disk was asked about.
  void giveRoom(qint64 bytes) {
    FreeSpace::setQueryForTesting([this, bytes](const QString& path) {
      asked << path;
      return bytes;
    });
  }
  void expectRefused(const QString& zip, const QString& text) {
    try {
      importBackup(zip);
      ADD_FAILURE() << "no error";
    } catch (const BackupFormatError& e) {
      EXPECT_EQ(e.message, text);
    }
    // On refusal not even the imported root is created.
    EXPECT_FALSE(QFileInfo::exists(importedRoot()));
  }
  QStringList asked;
};

TEST_F(BackupImportRoom, ADeclaredSizeBeyondTheFreeSpaceIsRefusedInTheUsersLanguage) {
  PhoneBackupBuilder b = builder();
  b.sessions.clear();
  const QString zip = b.write(dir.file("forged.zip"));
  // The central directory claims 3,840 MiB for "counseling.db"; its data is
  // never reached.
  QByteArray bytes = readAll(zip);
  // The central directory header's signature; the file name starts 46 bytes after it.
  const qsizetype central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
  ASSERT_GE(central, 0);
  ASSERT_EQ(bytes.mid(central + 46, 13), "counseling.db");
  const quint32 forged = 0xF0000000u;
  // The 4-byte little-endian uncompressed size sits at offset 24: 0xF0000000 bytes is 4026531840,
  // which is 3840.0 MiB.
  for (int i = 0; i < 4; ++i) bytes[central + 24 + i] = static_cast<char>((forged >> (8 * i)) & 0xff);
  test::writeAll(zip, bytes);
  ASSERT_EQ(ZipReader(zip).find("counseling.db")->size, qint64(forged));

  giveRoom(1000LL * 1048576 + 99999);  // 1000.09 MiB: shown as 1000.0
  S::setKo(true);
  expectRefused(zip, QStringLiteral("백업을 풀 디스크 공간이 부족합니다(필요 3840.0 MB, 남은 공간 1000.0 MB). "
                                    "공간을 확보한 뒤 다시 열어 주세요."));
  S::setKo(false);
  expectRefused(zip, QStringLiteral("Not enough disk space to open the backup (3840.0 MB needed, 1000.0 MB free). "
                                    "Free up some space and open it again."));
  S::setKo(true);
  ASSERT_FALSE(asked.isEmpty());
  // Free space is asked for the imported root even though it does not exist yet.
  EXPECT_EQ(asked.front(), importedRoot());
}

TEST_F(BackupImportRoom, OnlyTheEntriesThatWouldBeWrittenCount) {
  PhoneBackupBuilder b = builder();
  // Large entries that are never written: outside the recordings, climbing
  // out of them, or named by the viewer but left alone.
  const QByteArray big(3 << 20, 'z');
  // None of these is written: one climbs out of recordings, one is outside it and keys.json.bak is
  // not unpacked, so their 3 MiB each must not count.
  b.extraEntries = {{"recordings/../../escape.bin", big}, {"other/ignored.bin", big}, {"keys.json.bak", big}};
  const QString zip = b.write(dir.file("sized.zip"));
  // The need is exactly the database plus every chunk file.
  qint64 written = QFileInfo(b.databasePath()).size();
  for (const test::PhoneSession& s : b.sessions)
    for (int i = 0; i < s.chunkCount(); ++i) written += QFileInfo(b.chunkPath(s.row.id, i)).size();

  // One byte short is refused; the sizes in the message are rounded up for the need and down for
  // the free space.
  giveRoom(written - 1);
  S::setKo(true);
  expectRefused(zip, S::errBackupNoSpace(FreeSpace::mebibytesRoundedUp(written),
                                         FreeSpace::mebibytesRoundedDown(written - 1)));

  // Free space equal to the need is enough.
  giveRoom(written);
  ImportedBackup opened = importBackup(zip);
  EXPECT_EQ(filesBelow(opened.dir).size(), 6);
  opened.db->close();
}

}  // namespace
