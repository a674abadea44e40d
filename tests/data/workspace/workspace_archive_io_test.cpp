/*
 * Tests exporting a PC workspace (database, write-ahead log, key and recordings) into a zip and
 * restoring such a zip into the same or another workspace. The PcBackup fixture freezes the clock,
 * points the app folders at a per-PC root in a temporary folder, and lets a test switch between PC
 * A and PC B with usePc, so each PC has its own workspace and key. makeWorkspace builds a keyed
 * database with one client and a session of two encrypted chunks, checkpoints it, and can leave a
 * second client only in the log, so tests can see whether export or restore folds the log in.
 * Failure tests take a Picture of the workspace before and compare it after, then check that no
 * staging folder or ".part" file is left. TearDown closes every handle kept in `open` and resets
 * the free-space query, clock and roots, so a test must push each handle it opens into `open`.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "core/clock.h"
#include "platform/app_paths.h"
#include "texts/app_strings.h"
#include "core/free_space.h"
#include "core/zip_archive.h"
#include "data/workspace/archive_errors.h"
#include "data/workspace/auto_backup.h"
#include "data/workspace/key_store.h"
#include "data/workspace/workspace_archive.h"
#include "db/database.h"
#include "platform/file_io.h"
#include "support/crafted_schema.h"
#include "support/office_tools.h"
#include "support/phone_backup_builder.h"
#include "support/test_support.h"

using namespace talvoren;
using talvoren::test::TempDir;
using talvoren::test::filesBelow;
using talvoren::test::readAll;
using talvoren::test::writeAll;

namespace {

// Frozen time for every test: it gives the suggested name's stamp 20250301_091502, and its 42
// milliseconds show up as ".042" in the manifest's createdAt.
const QDateTime kNow(QDate(2025, 3, 1), QTime(9, 15, 2, 42));

// Listed in name order, because indexesOf sorts by name and the tests compare whole lists; the
// list holds seven names.
const QStringList kIndexes = {"bookmarks_session_id",       "journal_entries_session_id", "journal_values_entry_id",
                              "recording_chunks_session_id", "segments_session_id",        "sessions_client_id",
                              "summaries_session_id"};

// Names of the indexes the schema defines; the "sqlite_" filter leaves out the automatic indexes
// SQLite makes for its own constraints.
QStringList indexesOf(AppDatabase& db) {
  QStringList out;
  for (const SqlRow& r : db.select("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' "
                                   "ORDER BY name;"))
    out << r.text("name");
  return out;
}

// Two PCs in one test: each has its own folders and its own data-protection
// key, so a "db.key" written on one cannot be read on the other.
class PcBackup : public ::testing::Test {
 protected:
  // The clock is fixed before any workspace exists, so chunk createdAt values, the manifest and
  // file names all carry kNow.
  void SetUp() override {
    Clock::setNow([] { return kNow; });
    // Every test starts on PC A; usePc('B') later moves all four roots at once.
    usePc('A');
  }
  void TearDown() override {
    // Each handle kept in `open` is closed here, including handles a test has already closed.
    for (auto& db : open)
      if (db) db->close();
    // An empty query drops any free-space answer a test installed, so later tests do not see its
    // numbers.
    FreeSpace::setQueryForTesting({});
    Clock::reset();
    AppPaths::resetRoots();
  }

  // Each PC's folders lie below `base` (the test's own folder unless set).
  void usePc(char pc) {
    // The tmp folder is made up front because setRoots is handed it as the temporary folder, where
    // export stages its copies.
    const QString root = pcRoot(pc);
    QDir().mkpath(root + "/tmp");
    AppPaths::setRoots(root + "/support", root + "/documents", root + "/tmp", root + "/config");
  }
  // With base empty and dir at "/t", pc 'A' gives "/t/pcA"; once a test sets base, both PCs move
  // below it.
  QString pcRoot(char pc) const { return (base.isEmpty() ? dir.path() : base) + QStringLiteral("/pc") + QChar(pc); }
  // For example "/t/pcA/support/workspace"; automatic backups go to the documents root instead
  // (see the auto_20250301.zip path).
  QString workspace(char pc) const { return pcRoot(pc) + "/support/workspace"; }

  // A workspace with a key, a client and a session with two recording chunks
  // and "source.key"; `walRow` adds a second client that stays in the log.
  std::shared_ptr<AppDatabase> makeWorkspace(const QString& ws, const QString& prefix, bool walRow = true) {
    // loadOrCreate writes a key if the folder has none and returns the passphrase the database is
    // opened with.
    QDir().mkpath(ws);
    const QString pass = KeyStore::loadOrCreate(ws);
    auto db = AppDatabase::openAt(ws + "/local.db", pass);
    // Kept in `open` so TearDown closes it even when an assertion stops the test early.
    open.push_back(db);
    db->clients().insertRow(test::phoneClient(prefix + "c1", "김하늘"));
    test::PhoneSession s = test::phoneSession(prefix + "s1", prefix + "c1", 2);
    // With prefix "a" the chunks lie in "recordings/as1", which the archive names
    // "recordings/as1/chunk_0.enc" and so on.
    s.row.chunkDirPath = ws + "/recordings/" + prefix + "s1";
    db->sessions().insertRow(s.row);
    // One random key per workspace: both chunks are encrypted with it, and it is stored base64 in
    // "source.key" next to them.
    const QByteArray key = test::randomKey();
    for (int i = 0; i < 2; ++i) {
      RecordingChunk c;
      c.sessionId = s.row.id;
      c.seq = i;
      c.fileName = test::chunkFileName(i);
      // byteLength is the size of the plain chunk, not of the encrypted file written below.
      c.byteLength = s.chunks[static_cast<size_t>(i)].size();
      c.createdAt = kNow;
      db->recordingChunks().insertRow(c);
      writeAll(s.row.chunkDirPath + "/" + c.fileName, test::encryptChunk(key, s.chunks[static_cast<size_t>(i)]));
    }
    writeAll(s.row.chunkDirPath + "/source.key", key.toBase64());
    // Moves everything written so far into local.db and empties the log, so c1, the session and
    // its chunks live in the main file.
    EXPECT_TRUE(db->checkpointTruncate());
    if (walRow) {
      // The c2 row goes in after the checkpoint and stays only in "local.db-wal"; the size check
      // proves the log is not empty. This is why "ac2" is called the row that was only in the log.
      db->clients().insertRow(test::phoneClient(prefix + "c2", "이바다"));
      EXPECT_GT(QFileInfo(ws + "/local.db-wal").size(), 0);
    }
    return db;
  }

  // Client ids in id order, such as {"ac1", "ac2"} for a restored copy of A's workspace.
  static QStringList clientIds(AppDatabase& db) {
    QStringList ids;
    for (const Client& c : db.clients().select({}, {}, "id")) ids << c.id;
    return ids;
  }

  // Names in the order stored in the archive; the tests compare whole lists, so the order export
  // writes entries in is part of what they check.
  static QStringList entryNames(const QString& zipPath) {
    QStringList names;
    ZipReader zip(zipPath);
    for (const ZipEntry& e : zip.entries()) names << e.name;
    return names;
  }

  // Reads one entry whole; `1 << 26` (64 MiB) is the second argument passed to read.
  static QByteArray entryBytes(const QString& zipPath, const QString& name) {
    ZipReader zip(zipPath);
    return zip.read(*zip.find(name), 1 << 26);
  }


  // A's workspace backed up into `zipName`; then PC B with a workspace of
  // its own, closed: the backup, B's key and B's database as they are.
  struct BackupForB {
    QString zip;
    QString passB;
    QByteArray dbB;
  };
  // Order matters: A's backup is made while A's handle is live, A is closed, the roots move to B,
  // and B's workspace is made without a log row and closed before its key and file are read.
  BackupForB backUpAOntoB(const QString& zipName) {
    auto dbA = makeWorkspace(workspace('A'), "a");
    const QString zip = WorkspaceArchive::exportBackup(workspace('A'), dbA, dir.file(zipName));
    dbA->close();
    usePc('B');
    auto dbB = makeWorkspace(workspace('B'), "b", false);
    dbB->close();
    return {zip, *KeyStore::readRaw(workspace('B')), readAll(workspace('B') + "/local.db")};
  }

  // Restore keeps a replaced key as "db.key.bak-*"; tests expect one copy when the keys differ and
  // none when they are the same.
  static QStringList keyCopies(const QString& ws) {
    return QDir(ws).entryList({"db.key.bak-*"}, QDir::Files);
  }

  // Everything a failed restore must leave as it was.
  struct Picture {
    QByteArray db, key;
    QMap<QString, QByteArray> recordings;
    bool operator==(const Picture&) const = default;
  };
  Picture picture(const QString& ws) const {
    Picture p{readAll(ws + "/local.db"), readAll(ws + "/db.key"), {}};
    for (const QString& f : filesBelow(ws + "/recordings")) p.recordings[f] = readAll(ws + "/recordings/" + f);
    return p;
  }

  // A PC-backup-shaped zip written entry by entry.
  static QString writeZip(const QString& path, const std::vector<std::pair<QString, QByteArray>>& entries) {
    ZipWriter zip(path);
    for (const auto& [name, bytes] : entries) zip.addBytes(name, bytes, ZipCompression::deflate(6));
    zip.commit();
    return path;
  }
  // The same bytes export writes at kNow, so a crafted zip passes the manifest checks and fails
  // only where the test wants it to.
  static QByteArray workspaceManifest() {
    return R"({"app":"casewick","type":"desktop_workspace","version":1,"createdAt":"2025-03-01T09:15:02.042","checkpointed":true})";
  }

  // Masked with perms::all (the nine rwx bits, 0777), so only owner, group and other access is
  // compared.
  static std::filesystem::perms permissionsOf(const QString& path) {
    return std::filesystem::status(toFsPath(path)).permissions() & std::filesystem::perms::all;
  }
  // Moves the modification time back by `hours`; a staging folder made 7 hours old counts as left
  // by a killed export.
  static void makeHoursOld(const QString& path, int hours) {
    std::filesystem::last_write_time(toFsPath(path),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(hours));
  }
  // Includes hidden and system entries and sorts by name, so a leftover dot file or half-written
  // file would show up in the list.
  static QStringList allEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  }

  TempDir dir;
  // Empty unless a test sets it, in which case both PCs' folders move below it.
  QString base;
  std::vector<std::shared_ptr<AppDatabase>> open;
};

TEST_F(PcBackup, SuggestedNameCarriesTheLocalStamp) {
  // The stamp is the frozen clock's local date and time to the second; its milliseconds are
  // dropped.
  EXPECT_EQ(WorkspaceArchive::suggestedBackupName(), "counseling_pc_backup_20250301_091502.zip");
}

TEST_F(PcBackup, ExportOfTheLiveWorkspaceHoldsEverythingAndRestoresOnAnotherPc) {
  auto dbA = makeWorkspace(workspace('A'), "a");
  // Read before export so keys.json can be compared with the exact passphrase.
  const QString passA = *KeyStore::readRaw(workspace('A'));
  QDir().mkpath(dir.file("out"));
  const QString zip = dir.file("out/backup.zip");

  // Export returns the path it was given once the archive is in place.
  EXPECT_EQ(WorkspaceArchive::exportBackup(workspace('A'), dbA, zip), zip);

  EXPECT_EQ(entryNames(zip), QStringList({"local.db", "recordings/as1/chunk_0.enc", "recordings/as1/chunk_1.enc",
                                          "recordings/as1/source.key", "keys.json", "manifest.json"}));
  {
    ZipReader r(zip);
    // Zip method 0 is stored and 8 is deflate: encrypted chunks are stored, while the base64 text
    // of "source.key" is compressed.
    EXPECT_EQ(r.find("recordings/as1/chunk_0.enc")->method, 0);
    EXPECT_EQ(r.find("recordings/as1/source.key")->method, 8);
    // Stored: the database's pages are encrypted and do not compress.
    EXPECT_EQ(r.find("local.db")->method, 0);
  }
  // An outside unzip tool must find the archive sound, not only the program's own reader.
  const test::ToolRun check = test::runTool("unzip", {"-t", zip});
  EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
  EXPECT_EQ(entryBytes(zip, "keys.json"), "{\"db_passphrase\":\"" + passA.toUtf8() + "\"}");
  EXPECT_EQ(entryBytes(zip, "manifest.json"),
            R"({"app":"casewick","type":"desktop_workspace","version":1,"createdAt":"2025-03-01T09:15:02.042","checkpointed":true})");
  // Only the finished zip is left in the output folder, and the staging copy in tmp is gone.
  EXPECT_EQ(QDir(dir.file("out")).entryList(QDir::Files), QStringList({"backup.zip"}));
  EXPECT_TRUE(QDir(dir.file("pcA/tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
  // Export leaves A's handle usable; a later insert still works.
  dbA->clients().insertRow(test::phoneClient("after", "later"));  // the live handle still works

  // The other PC has a workspace of its own, closed, with a recording the
  // backup does not hold and one it holds under the same name.
  usePc('B');
  auto dbB = makeWorkspace(workspace('B'), "b", false);
  dbB->close();
  const QString passB = *KeyStore::readRaw(workspace('B'));
  // B holds a file at a path the backup also holds, with other bytes; restore must write the
  // backup's bytes over it.
  writeAll(workspace('B') + "/recordings/as1/chunk_0.enc", "stale");
  // B's database as it was, compared below with the snapshot restore takes first.
  const QByteArray oldDbB = readAll(workspace('B') + "/local.db");

  WorkspaceArchive::restoreFromFile(workspace('B'), zip);

  EXPECT_EQ(KeyStore::readRaw(workspace('B')), passA);
  // Exactly one key copy, and it holds B's old passphrase.
  ASSERT_EQ(keyCopies(workspace('B')).size(), 1);
  EXPECT_EQ(KeyStore::readKeyFile(workspace('B') + "/" + keyCopies(workspace('B')).front()), passB);
  for (const QString& f : {"as1/chunk_0.enc", "as1/chunk_1.enc", "as1/source.key"})
    EXPECT_EQ(readAll(workspace('B') + "/recordings/" + f), readAll(workspace('A') + "/recordings/" + f)) << f.toStdString();
  // B's own recording "bs1", which the backup does not hold, survives; restore adds and overwrites
  // recordings but does not delete any.
  EXPECT_TRUE(QFileInfo::exists(workspace('B') + "/recordings/bs1/chunk_0.enc"));
  EXPECT_FALSE(QFileInfo::exists(workspace('B') + "/.restore_tmp"));
  EXPECT_FALSE(QFileInfo::exists(workspace('B') + "/local.db.part"));
  // The log A's backup carried in its file is folded in; no log is left beside the restored
  // database.
  EXPECT_FALSE(QFileInfo::exists(workspace('B') + "/local.db-wal"));

  // The verified snapshot holds B's database as it was.
  const std::vector<SnapshotInfo> snaps = WorkspaceArchive::listSnapshots(workspace('B'));
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps.front().tag, "prerestore");
  EXPECT_EQ(readAll(snaps.front().dir + "/local.db"), oldDbB);

  auto restored = AppDatabase::openAt(workspace('B') + "/local.db", *KeyStore::readRaw(workspace('B')));
  open.push_back(restored);
  // ac2 is present although A's handle never checkpointed it before export.
  EXPECT_EQ(clientIds(*restored), QStringList({"ac1", "ac2"}));  // ac2 was only in A's log
  EXPECT_EQ(restored->recordingChunks().select().size(), 2u);
  EXPECT_EQ(restored->sessions().select().front().id, "as1");
  EXPECT_EQ(indexesOf(*restored), kIndexes);  // carried in the backup's file
}

// A backup from a release without the indexes restores like any other, and
// the restored workspace has them when it opens.
TEST_F(PcBackup, ABackupWithoutTheIndexesRestoresAndTheWorkspaceGainsThem) {
  auto dbA = makeWorkspace(workspace('A'), "a");
  // Drops all seven indexes, so the backup looks like one made before they existed.
  for (const QString& index : kIndexes) dbA->execute("DROP INDEX \"" + index + "\";");
  const QString zip = WorkspaceArchive::exportBackup(workspace('A'), dbA, dir.file("older.zip"));
  dbA->close();
  {
    ZipReader r(zip);
    r.extractEntry(*r.find("local.db"), dir.file("inside.db"));
    // The Foreign origin reads the file as it lies in the backup, which shows the zip itself
    // carries no indexes.
    auto inside = AppDatabase::openAt(dir.file("inside.db"), *KeyStore::readRaw(workspace('A')),
                                      DatabaseOrigin::Foreign);  // read as it lies
    open.push_back(inside);
    EXPECT_TRUE(indexesOf(*inside).isEmpty());
  }
  usePc('B');
  makeWorkspace(workspace('B'), "b", false)->close();

  WorkspaceArchive::restoreFromFile(workspace('B'), zip);

  // Opened the usual way, the restored database has every index, so they appear on open and do not
  // come from the backup.
  auto restored = AppDatabase::openAt(workspace('B') + "/local.db", *KeyStore::readRaw(workspace('B')));
  open.push_back(restored);
  EXPECT_EQ(clientIds(*restored), QStringList({"ac1", "ac2"}));
  EXPECT_EQ(indexesOf(*restored), kIndexes);
}

TEST_F(PcBackup, ExportWithoutALiveHandleCarriesTheLogAndRestoresItFolded) {
  // A closed workspace whose log still holds rows (as after a crash).
  auto live = makeWorkspace(workspace('A'), "a");
  const QString crashed = dir.file("crashed");
  QDir().mkpath(crashed);
  for (const QString& f : {"local.db", "local.db-wal", "local.db-shm", "db.key"})
    QFile::copy(workspace('A') + "/" + f, crashed + "/" + f);
  QDir(workspace('A')).rename("recordings", crashed + "/recordings");

  // With no live handle export cannot checkpoint, so it carries local.db-wal and local.db-shm as
  // files and writes "checkpointed":false.
  const QString zip = WorkspaceArchive::exportBackup(crashed, nullptr, dir.file("nolive.zip"));

  EXPECT_EQ(entryNames(zip), QStringList({"local.db", "local.db-wal", "local.db-shm", "recordings/as1/chunk_0.enc",
                                          "recordings/as1/chunk_1.enc", "recordings/as1/source.key", "keys.json",
                                          "manifest.json"}));
  EXPECT_TRUE(entryBytes(zip, "manifest.json").endsWith(R"("checkpointed":false})"));
  // Export reads the crashed folder without changing it; its log matches A's live log byte for
  // byte.
  EXPECT_EQ(readAll(crashed + "/local.db-wal"), readAll(workspace('A') + "/local.db-wal"));  // not folded by the export

  const QString target = dir.file("target");
  QDir().mkpath(target);
  WorkspaceArchive::restoreFromFile(target, zip);
  // Restore folds the carried log into local.db and leaves no log file, yet ac2 still shows.
  EXPECT_FALSE(QFileInfo::exists(target + "/local.db-wal"));
  auto restored = AppDatabase::openAt(target + "/local.db", *KeyStore::readRaw(target));
  open.push_back(restored);
  EXPECT_EQ(clientIds(*restored), QStringList({"ac1", "ac2"}));
}

TEST_F(PcBackup, ExportFailsWithoutWritingWhenTheKeyIsMissingOrDoesNotOpenTheDatabase) {
  auto db = makeWorkspace(workspace('A'), "a");
  const QString zip = dir.file("backup.zip");
  // An older file at the target path must stay unchanged after each failed export below.
  writeAll(zip, "an older backup");

  // A key that does not open the database.
  KeyStore::write(workspace('A'), "not-the-database-key");
  try {
    WorkspaceArchive::exportBackup(workspace('A'), db, zip);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("작업공간 키(db.key)로 데이터베이스를 열 수 없어")) << e.what();
  }
  EXPECT_EQ(readAll(zip), "an older backup");
  EXPECT_FALSE(QFileInfo::exists(zip + ".part"));

  // No key at all.
  for (const QString& f : QDir(workspace('A')).entryList({"db.key*"}, QDir::Files)) QFile::remove(workspace('A') + "/" + f);
  try {
    WorkspaceArchive::exportBackup(workspace('A'), db, zip);
    ADD_FAILURE() << "no error";
  } catch (const BadStateError& e) {
    EXPECT_STREQ(e.what(), "작업공간 키(db.key)를 읽을 수 없어 백업을 중단했습니다. 키 없는 백업은 나중에 열 수 없습니다.");
  }
  EXPECT_EQ(readAll(zip), "an older backup");
  EXPECT_FALSE(QFileInfo::exists(zip + ".part"));
}

TEST_F(PcBackup, AFailedWriteLeavesNoHalfWrittenArchive) {
  auto db = makeWorkspace(workspace('A'), "a");
  // Export does not create missing parent folders; the failure is a ZipError and the "no" folder
  // is never made.
  EXPECT_THROW(WorkspaceArchive::exportBackup(workspace('A'), db, dir.file("no/such/folder/backup.zip")), ZipError);
  EXPECT_FALSE(QFileInfo::exists(dir.file("no")));

  // A recording that cannot be read (a link to nowhere): the archive is given
  // up, and an old ".part" is gone too.
  writeAll(dir.file("stale.zip.part"), "left over");
  // A link to a file that does not exist makes one recording unreadable while the export runs.
  ASSERT_TRUE(QFile::link(dir.file("nowhere.enc"), workspace('A') + "/recordings/as1/chunk_9.enc"));
  EXPECT_THROW(WorkspaceArchive::exportBackup(workspace('A'), db, dir.file("stale.zip")), ZipError);
  EXPECT_FALSE(QFileInfo::exists(dir.file("stale.zip")));
  EXPECT_FALSE(QFileInfo::exists(dir.file("stale.zip.part")));
  EXPECT_FALSE(QFileInfo::exists(dir.file("stale.zip.part.part")));
}

TEST_F(PcBackup, RestoreRefusesFilesThatAreNotWorkspaceBackupsAndChangesNothing) {
  auto db = makeWorkspace(workspace('A'), "a", false);
  db->close();
  const Picture before = picture(workspace('A'));
  // The database bytes are never reached: each case fails at the manifest or at the missing
  // local.db.
  const QByteArray db1 = "x";
  struct Case {
    const char* name;
    std::vector<std::pair<QString, QByteArray>> entries;
    // A message ending in "…" is checked only up to that character, for errors that carry parser
    // text.
    QString message;  // the whole message, or its beginning when it ends with "…"
  };
  // In the look-alike case the real manifest is accepted and the error is the missing local.db;
  // had either "{}" look-alike been read as the manifest, the error would name app=null.
  const std::vector<Case> cases = {
      {"no manifest", {{"local.db", db1}}, "manifest.json이 없습니다(작업공간 백업 아님)."},
      {"only a folder of that name", {{"manifest.json/x", "{}"}, {"local.db", db1}}, "manifest.json이 없습니다(작업공간 백업 아님)."},
      {"broken manifest", {{"manifest.json", "{broken"}}, "manifest.json을 읽을 수 없습니다: …"},
      {"manifest array", {{"manifest.json", "[]"}}, "manifest.json을 읽을 수 없습니다: …"},
      {"other type", {{"manifest.json", R"({"app":"casewick","type":"phone"})"}},
       "PC 작업공간 백업이 아닙니다(app=casewick, type=phone)."},
      {"other app", {{"manifest.json", R"({"app":"other","type":"desktop_workspace"})"}},
       "PC 작업공간 백업이 아닙니다(app=other, type=desktop_workspace)."},
      {"empty manifest", {{"manifest.json", "{}"}}, "PC 작업공간 백업이 아닙니다(app=null, type=null)."},
      {"look-alike names are not the manifest",
       {{"manifest.json", workspaceManifest()}, {"manifest.json\\", "{}"}, {"sub/../manifest.json", "{}"}},
       "백업에 local.db가 없습니다."},
      {"no local.db", {{"manifest.json", workspaceManifest()}, {"recordings/as1/chunk_0.enc", "from the backup"}},
       "백업에 local.db가 없습니다."},
  };
  for (const Case& c : cases) {
    // `&c - cases.data()` is the case's index, so the zips are named bad_0.zip to bad_8.zip.
    const QString zip = writeZip(dir.file(QStringLiteral("bad_%1.zip").arg(&c - cases.data())), c.entries);
    try {
      WorkspaceArchive::restoreFromFile(workspace('A'), zip);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const InvalidWorkspaceArchiveException& e) {
      // chopped(1) drops the trailing "…" before the prefix comparison.
      if (c.message.endsWith(u'…'))
        EXPECT_TRUE(e.message.startsWith(c.message.chopped(1))) << c.name << ": " << e.what();
      else
        EXPECT_EQ(e.message, c.message) << c.name;
    }
    // Each refused file leaves the database, key and recordings as they were and no staging
    // folder.
    EXPECT_TRUE(picture(workspace('A')) == before) << c.name;
    EXPECT_FALSE(QFileInfo::exists(workspace('A') + "/.restore_tmp")) << c.name;
  }

  // Not a zip at all, and a file that is not there.
  writeAll(dir.file("garbage.zip"), QByteArray(3000, 'g'));
  try {
    WorkspaceArchive::restoreFromFile(workspace('A'), dir.file("garbage.zip"));
    ADD_FAILURE() << "no error";
  } catch (const InvalidWorkspaceArchiveException& e) {
    EXPECT_TRUE(e.message.startsWith("zip 파일을 열 수 없습니다: ")) << e.what();
  }
  EXPECT_THROW(WorkspaceArchive::restoreFromFile(workspace('A'), dir.file("absent.zip")), ZipFileError);

  // "app" or "type" present but not text: a failure of its own kind.
  const QString typed = writeZip(dir.file("typed.zip"), {{"manifest.json", R"({"app":"casewick","type":5})"}});
  try {
    WorkspaceArchive::restoreFromFile(workspace('A'), typed);
    ADD_FAILURE() << "no error";
  } catch (const InvalidWorkspaceArchiveException&) {
    ADD_FAILURE() << "taken for a non-backup";
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(picture(workspace('A')) == before);
}

TEST_F(PcBackup, APhoneBackupPickedForRestoreFailsBeforeAnySnapshot) {
  auto db = makeWorkspace(workspace('A'), "a", false);
  db->close();
  const Picture before = picture(workspace('A'));
  // A phone backup written by the test helper, with one session.
  test::PhoneBackupBuilder phone(dir.file("phone"));
  phone.sessions.push_back(test::phoneSession("p1", "", 1));
  const QString zip = phone.write(dir.file("phone_backup.zip"));
  try {
    WorkspaceArchive::restoreFromFile(workspace('A'), zip);
    ADD_FAILURE() << "no error";
  } catch (const PhoneBackupSelectedException& e) {
    // Picking a phone backup raises its own exception type, whose message and what() are the same
    // text.
    EXPECT_EQ(e.message, "폰 백업 파일입니다(PC 작업공간 백업이 아님).");
    EXPECT_STREQ(e.what(), "폰 백업 파일입니다(PC 작업공간 백업이 아님).");
  }
  // No "backups" folder means no snapshot was taken before the refusal.
  EXPECT_FALSE(QFileInfo::exists(workspace('A') + "/backups"));
  EXPECT_TRUE(picture(workspace('A')) == before);
}

TEST_F(PcBackup, ADatabaseThatDoesNotOpenStopsTheRestoreBeforeAnyRecordingIsWritten) {
  auto dbA = makeWorkspace(workspace('A'), "a");
  const QString good = WorkspaceArchive::exportBackup(workspace('A'), dbA, dir.file("good.zip"));
  dbA->close();
  // The database bytes of a good backup, reused with a wrong key in the first case.
  const QByteArray liveDb = entryBytes(good, "local.db");

  usePc('B');
  auto dbB = makeWorkspace(workspace('B'), "b", false);
  dbB->close();
  // B's own file at the path a backup entry also uses; it must not be overwritten when the
  // database check fails.
  writeAll(workspace('B') + "/recordings/as1/chunk_0.enc", "B's own");
  const Picture before = picture(workspace('B'));

  struct Case {
    const char* name;
    QByteArray keys;
    QByteArray database;
  };
  // One case pairs the real database with a wrong passphrase, the other the right keys.json with
  // 8192 bytes that are no database.
  const std::vector<Case> cases = {
      {"wrong key", R"({"db_passphrase":"wrong"})", liveDb},
      {"damaged database", entryBytes(good, "keys.json"), QByteArray(8192, 'd')},
  };
  for (const Case& c : cases) {
    const QString zip = writeZip(dir.file(QStringLiteral("%1.zip").arg(c.name)),
                                 {{"local.db", c.database},
                                  {"recordings/as1/chunk_0.enc", "from the backup"},
                                  {"recordings/new/chunk_0.enc", "from the backup"},
                                  {"keys.json", c.keys},
                                  {"manifest.json", workspaceManifest()}});
    try {
      WorkspaceArchive::restoreFromFile(workspace('B'), zip);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const InvalidWorkspaceArchiveException& e) {
      EXPECT_TRUE(e.message.startsWith("복원한 데이터를 열 수 없어 중단했습니다.")) << e.what();
      // No recording was written yet, so the message must not carry the warning that recordings
      // may have been replaced.
      EXPECT_FALSE(e.message.contains("이미 교체됐을 수 있습니다")) << e.what();
    }
    EXPECT_TRUE(picture(workspace('B')) == before) << c.name;
    // The key is not replaced either, so no key copy is made.
    EXPECT_TRUE(keyCopies(workspace('B')).isEmpty()) << c.name;
    EXPECT_FALSE(QFileInfo::exists(workspace('B') + "/.restore_tmp")) << c.name;
  }
}

TEST_F(PcBackup, ABackupWhoseDatabaseThisProgramDoesNotReadIsRefusedBeforeAnyRecordingIsWritten) {
  auto dbA = makeWorkspace(workspace('A'), "a", false);
  dbA->close();
  const QString passA = *KeyStore::readRaw(workspace('A'));
  const QByteArray keys = "{\"db_passphrase\":\"" + passA.toUtf8() + "\"}";
  usePc('B');
  auto dbB = makeWorkspace(workspace('B'), "b", false);
  dbB->close();
  const Picture before = picture(workspace('B'));

  // Counts the crafted schemas, so each gets its own folder and zip: crafted_1/local.db,
  // crafted_1.zip, and so on.
  int n = 0;
  for (const test::CraftedSchema& crafted : test::craftedSchemas()) {
    SCOPED_TRACE(crafted.name);
    // A's database, changed through the program's own handle.
    const QString craftedDb = dir.file(QStringLiteral("crafted_%1/local.db").arg(++n));
    QDir().mkpath(QFileInfo(craftedDb).absolutePath());
    // Starts from A's closed database, whose data is all in local.db because it was made without a
    // log row.
    ASSERT_TRUE(QFile::copy(workspace('A') + "/local.db", craftedDb));
    auto db = AppDatabase::openAt(craftedDb, passA);
    for (const QString& sql : crafted.statements) db->execute(sql);
    // Checkpoints the changes into local.db, since the crafted zip carries that file without a
    // log.
    ASSERT_TRUE(db->checkpointTruncate());
    db->close();
    const QString zip = writeZip(dir.file(QStringLiteral("crafted_%1.zip").arg(n)),
                                 {{"local.db", readAll(craftedDb)},
                                  {"recordings/new/chunk_0.enc", "from the backup"},
                                  {"keys.json", keys},
                                  {"manifest.json", workspaceManifest()}});
    // The restore runs under a 20-second bound from the test helper, so a crafted schema that
    // keeps it busy fails the test.
    test::finishWithin(std::chrono::seconds(20), [&] {
      try {
        WorkspaceArchive::restoreFromFile(workspace('B'), zip);
        ADD_FAILURE() << "restored";
      } catch (const InvalidWorkspaceArchiveException& e) {
        EXPECT_TRUE(e.message.startsWith("복원한 데이터를 열 수 없어 중단했습니다.")) << e.what();
        // The refusal names the foreign-database reason from the app's strings, not only the
        // generic prefix.
        EXPECT_TRUE(e.message.contains(S::errForeignDbRefused())) << e.what();
      }
    });
    EXPECT_TRUE(picture(workspace('B')) == before);
    EXPECT_FALSE(QFileInfo::exists(workspace('B') + "/.restore_tmp"));
  }
}

// The recordings are synced and put in place a batch at a time, each batch
// on a thread of its own while the next is written. A file the disk cannot
// flush stops the restore there: the key and the database stay as they
// were, and no half-placed ".part" file is left among the recordings.
TEST_F(PcBackup, ARecordingTheDiskCannotFlushStopsTheRestoreBeforeTheKeyAndTheDatabase) {
  // A's backup on B; only its database and keys are reused in the crafted zip below.
  const auto [good, passB, oldDb] = backUpAOntoB("good.zip");
  // The failing entry lies between two that would succeed: as1/chunk_0 comes before it and
  // new/chunk_1 after it.
  const QString zip = writeZip(dir.file("flush.zip"), {{"local.db", entryBytes(good, "local.db")},
                                                       {"recordings/as1/chunk_0.enc", "first"},
                                                       {"recordings/new/chunk_0.enc", "cannot be flushed"},
                                                       {"recordings/new/chunk_1.enc", "after it"},
                                                       {"keys.json", entryBytes(good, "keys.json")},
                                                       {"manifest.json", workspaceManifest()}});
  // Sync fails with EIO only for the ".part" of new/chunk_0 and succeeds (0) for every other path,
  // so the failure hits that file's ".part".
  setSyncRefusalForTesting([](const QString& path) { return path.endsWith("/new/chunk_0.enc.part") ? EIO : 0; });
  try {
    WorkspaceArchive::restoreFromFile(workspace('B'), zip);
    ADD_FAILURE() << "no error";
  } catch (const RestoreIncompleteException& e) {
    EXPECT_TRUE(e.message.startsWith("녹음 파일을 복원하던 중 중단했습니다.")) << e.what();
  }
  // Cleared before the assertions, so the second restore below and later tests sync normally.
  setSyncRefusalForTesting(nullptr);
  EXPECT_EQ(KeyStore::readRaw(workspace('B')), passB);
  EXPECT_EQ(readAll(workspace('B') + "/local.db"), oldDb);
  // The file whose sync failed is never put in place, and no ".part" is left beside any recording.
  EXPECT_FALSE(QFileInfo::exists(workspace('B') + "/recordings/new/chunk_0.enc"));
  for (const QString& f : filesBelow(workspace('B') + "/recordings")) EXPECT_FALSE(f.endsWith(".part")) << f.toStdString();
  EXPECT_FALSE(QFileInfo::exists(workspace('B') + "/.restore_tmp"));

  // The same backup restores whole once the disk flushes again.
  WorkspaceArchive::restoreFromFile(workspace('B'), zip);
  // With syncing restored, the same zip restores fully, including the file that failed before.
  EXPECT_EQ(readAll(workspace('B') + "/recordings/new/chunk_0.enc"), "cannot be flushed");
  EXPECT_EQ(readAll(workspace('B') + "/recordings/new/chunk_1.enc"), "after it");
  auto restored = AppDatabase::openAt(workspace('B') + "/local.db", *KeyStore::readRaw(workspace('B')));
  open.push_back(restored);
  EXPECT_EQ(clientIds(*restored), QStringList({"ac1", "ac2"}));
}

TEST_F(PcBackup, HostileRecordingEntriesCannotReachTheKeyOrTheDatabase) {
  auto dbA = makeWorkspace(workspace('A'), "a");
  const QString good = WorkspaceArchive::exportBackup(workspace('A'), dbA, dir.file("good.zip"));
  const QString passA = *KeyStore::readRaw(workspace('A'));

  // local.db first, then ten entries under recordings/ that try to leave that folder or are odd in
  // form.
  std::vector<std::pair<QString, QByteArray>> entries = {{"local.db", entryBytes(good, "local.db")}};
  const QByteArray evil = "evil bytes";
  // Each name uses "..", backslashes, a doubled slash or a "." segment to aim at the key, the
  // database, its log or a file outside the workspace.
  for (const char* name :
       {"recordings/../db.key", "recordings/../local.db", "recordings/as1/../../db.key", "recordings\\..\\local.db",
        "recordings/..\\db.key", "recordings/../../escape.txt", "recordings/../recordings/../local.db-wal",
        "recordings//abs.enc", "recordings/./dot.enc", "recordings/as1/x/../../../db.key.dpapi"})
    entries.push_back({name, evil});
  // The one well-formed recording, which must be restored.
  entries.push_back({"recordings/as1/chunk_0.enc", entryBytes(good, "recordings/as1/chunk_0.enc")});
  entries.push_back({"keys.json", entryBytes(good, "keys.json")});
  entries.push_back({"manifest.json", workspaceManifest()});
  const QString zip = writeZip(dir.file("hostile.zip"), entries);

  const QString target = dir.file("target/workspace");
  QDir().mkpath(target);
  WorkspaceArchive::restoreFromFile(target, zip);

  // Only three files exist afterwards: every hostile entry is skipped without failing the restore,
  // and db.key comes from keys.json.
  EXPECT_EQ(filesBelow(target), QStringList({"db.key", "local.db", "recordings/as1/chunk_0.enc"}));
  EXPECT_EQ(KeyStore::readRaw(target), passA);
  // Nothing was written one level above the workspace.
  EXPECT_FALSE(QFileInfo::exists(dir.file("target/escape.txt")));
  auto restored = AppDatabase::openAt(target + "/local.db", passA);
  open.push_back(restored);
  EXPECT_EQ(clientIds(*restored), QStringList({"ac1", "ac2"}));
}

TEST_F(PcBackup, RestoringTheSameKeyMakesNoKeyCopy) {
  auto db = makeWorkspace(workspace('A'), "a");
  const QString zip = WorkspaceArchive::exportBackup(workspace('A'), db, dir.file("same.zip"));
  // Written after the export, so the restored database must not have it.
  db->clients().insertRow(test::phoneClient("later", "지울 것"));
  db->close();

  WorkspaceArchive::restoreFromFile(workspace('A'), zip);

  // The backup's key equals the workspace's own, so no "db.key.bak-*" copy is made.
  EXPECT_TRUE(keyCopies(workspace('A')).isEmpty());
  auto restored = AppDatabase::openAt(workspace('A') + "/local.db", *KeyStore::readRaw(workspace('A')));
  open.push_back(restored);
  EXPECT_EQ(clientIds(*restored), QStringList({"ac1", "ac2"}));
}

TEST_F(PcBackup, AnAutomaticBackupRestoresWithThisPcsKeyAndNeedsOne) {
  auto db = makeWorkspace(workspace('A'), "a");
  // The automatic backup is due on a fresh workspace and lands in the documents root, named by the
  // frozen date.
  AutoBackup::runIfDue(db, workspace('A'));
  const QString autoZip = dir.file("pcA/documents/Talvoren Backups/auto_20250301.zip");
  ASSERT_TRUE(QFileInfo::exists(autoZip));
  db->clients().insertRow(test::phoneClient("later", "지울 것"));
  db->close();
  const QString pass = *KeyStore::readRaw(workspace('A'));

  WorkspaceArchive::restoreFromFile(workspace('A'), autoZip);

  // The workspace keeps its own key and makes no copy.
  EXPECT_EQ(KeyStore::readRaw(workspace('A')), pass);
  EXPECT_TRUE(keyCopies(workspace('A')).isEmpty());
  // Three files remain (two chunks and source.key): the automatic backup carries no recordings and
  // restore deletes none.
  EXPECT_EQ(filesBelow(workspace('A') + "/recordings").size(), 3);  // the backup carries none; nothing removed
  auto restored = AppDatabase::openAt(workspace('A') + "/local.db", pass);
  open.push_back(restored);
  EXPECT_EQ(clientIds(*restored), QStringList({"ac1", "ac2"}));

  // On a PC without any key the file cannot be opened; nothing changes.
  usePc('B');
  const QString bare = workspace('B');
  QDir().mkpath(bare);
  writeAll(bare + "/local.db", "B's database");
  try {
    WorkspaceArchive::restoreFromFile(bare, autoZip);
    ADD_FAILURE() << "no error";
  } catch (const InvalidWorkspaceArchiveException& e) {
    EXPECT_EQ(e.message, "복호화 키가 없습니다(백업에도, 이 PC에도). 이 백업은 열 수 없습니다.");
  }
  EXPECT_EQ(readAll(bare + "/local.db"), "B's database");
  // The failure writes no key file on B.
  EXPECT_FALSE(QFileInfo::exists(bare + "/db.key"));
}

TEST_F(PcBackup, AFailedDatabaseSwapRollsTheKeyBackAndSaysRecordingsMayHaveChanged) {
  const auto [zip, passB, oldDb] = backUpAOntoB("a.zip");
  // A folder at "local.db.part" with a file inside blocks the copy of the database into place,
  // after the recordings are already written.
  writeAll(workspace('B') + "/local.db.part/blocker", "a folder where the copy must go");

  try {
    WorkspaceArchive::restoreFromFile(workspace('B'), zip);
    ADD_FAILURE() << "no error";
  } catch (const RestoreIncompleteException& e) {
    // The message says the recordings may already have been replaced from the backup.
    EXPECT_TRUE(e.message.contains("녹음 파일은 백업에 있던 것으로 이미 교체됐을 수 있습니다")) << e.what();
  }
  // The key goes back to B's own, and the old database stays in place.
  EXPECT_EQ(KeyStore::readRaw(workspace('B')), passB);
  EXPECT_EQ(readAll(workspace('B') + "/local.db"), oldDb);
  // as1/chunk_0 came from the backup; B had only bs1 before.
  EXPECT_TRUE(QFileInfo::exists(workspace('B') + "/recordings/as1/chunk_0.enc"));  // already written
  EXPECT_FALSE(QFileInfo::exists(workspace('B') + "/.restore_tmp"));
  auto still = AppDatabase::openAt(workspace('B') + "/local.db", passB);
  open.push_back(still);
  // The old database still opens with B's key and shows only B's client.
  EXPECT_EQ(clientIds(*still), QStringList({"bc1"}));
}

TEST_F(PcBackup, ExportIsOwnerOnlyAndClearsWhatAKilledExportLeft) {
  auto db = makeWorkspace(workspace('A'), "a");
  const QString out = dir.file("out");
  // A killed export to the same path: its ".part" file, the ZIP layer's own
  // transient file and libzip's half-written one; a file of another name
  // that only looks alike stays.
  for (const char* name : {"backup.zip.part", "backup.zip.part.part", "backup.zip.part.part.Xy12Ab"})
    writeAll(out + "/" + name, "half");
  writeAll(out + "/backup.zip.partial", "someone else's");
  // Staging copies in the temporary folder: one a killed export left hours
  // ago, one that may belong to an export still running.
  const QString tmp = pcRoot('A') + "/tmp";
  // A staging folder 7 hours old counts as left by a killed export and is removed; the fresh one
  // may belong to a running export and is kept.
  writeAll(tmp + "/talvoren_export_old111/local.db", "copy");
  makeHoursOld(tmp + "/talvoren_export_old111", 7);
  writeAll(tmp + "/talvoren_export_new222/local.db", "copy");

  const QString zip = WorkspaceArchive::exportBackup(workspace('A'), db, out + "/backup.zip");

  EXPECT_EQ(allEntries(out), QStringList({"backup.zip", "backup.zip.partial"}));
  EXPECT_EQ(entryBytes(zip, "keys.json"), "{\"db_passphrase\":\"" + KeyStore::readRaw(workspace('A'))->toUtf8() + "\"}");
  // The finished zip is readable and writable by its owner only (0600).
  EXPECT_EQ(permissionsOf(zip), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(allEntries(tmp), QStringList({"talvoren_export_new222"}));

  // Over an older backup of that name, readable by others, the same holds.
  ASSERT_TRUE(QFile::setPermissions(zip, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup));
  WorkspaceArchive::exportBackup(workspace('A'), db, zip);
  EXPECT_EQ(permissionsOf(zip), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(allEntries(out), QStringList({"backup.zip", "backup.zip.partial"}));
}

TEST_F(PcBackup, RestoreClearsWhatAKilledRestoreLeft) {
  auto db = makeWorkspace(workspace('A'), "a");
  const QString zip = WorkspaceArchive::exportBackup(workspace('A'), db, dir.file("a.zip"));
  db->clients().insertRow(test::phoneClient("later", "지울 것"));
  db->close();
  const QString ws = workspace('A');
  // A killed restore's staging folder with a half database and a log; the log must not be applied
  // to the backup's database.
  writeAll(ws + "/.restore_tmp/local.db", "half a database");
  writeAll(ws + "/.restore_tmp/local.db-wal", "a log that must not meet the backup");
  writeAll(ws + "/local.db.part", "half a copy");

  // Restore clears the staging folder and the half copy before it stages its own files.
  WorkspaceArchive::restoreFromFile(ws, zip);

  EXPECT_FALSE(QFileInfo::exists(ws + "/.restore_tmp"));
  EXPECT_FALSE(QFileInfo::exists(ws + "/local.db.part"));
  auto restored = AppDatabase::openAt(ws + "/local.db", *KeyStore::readRaw(ws));
  open.push_back(restored);
  EXPECT_EQ(clientIds(*restored), QStringList({"ac1", "ac2"}));
}

// A backup says how large its entries are; what the restore would write
// must fit on the workspace's disk before anything changes.
TEST_F(PcBackup, RestoreRefusesABackupThatDoesNotFitAndChangesNothing) {
  auto dbA = makeWorkspace(workspace('A'), "a");
  const QString good = WorkspaceArchive::exportBackup(workspace('A'), dbA, dir.file("good.zip"));
  dbA->close();
  // Large entries that are never written count for nothing.
  std::vector<std::pair<QString, QByteArray>> entries;
  // needed counts what restore writes: local.db twice (staged, then copied into place) plus each
  // recording. With a 40000-byte database and 3000 bytes of recordings, needed is 83000.
  qint64 needed = 0;
  {
    ZipReader r(good);
    for (const ZipEntry& e : r.entries()) {
      entries.push_back({e.name, r.read(e, 1 << 26)});
      if (e.name == "local.db") needed += 2 * e.size;  // staged, then copied into place
      if (e.name.startsWith("recordings/")) needed += e.size;
    }
  }
  // Three 3 MiB entries that are never written: a hostile path, a path outside recordings and a
  // name that is not keys.json. They must not add to needed.
  const QByteArray big(3 << 20, 'z');
  entries.push_back({"recordings/../../far.bin", big});
  entries.push_back({"notes/other.bin", big});
  entries.push_back({"keys.json.old", big});
  const QString zip = writeZip(dir.file("sized.zip"), entries);

  usePc('B');
  auto dbB = makeWorkspace(workspace('B'), "b", false);
  dbB->close();
  const Picture before = picture(workspace('B'));
  QStringList asked;
  // One byte short of needed, so the check refuses.
  qint64 room = needed - 1;
  // Records each path asked about and answers with the current room.
  FreeSpace::setQueryForTesting([&](const QString& path) {
    asked << path;
    return room;
  });

  try {
    WorkspaceArchive::restoreFromFile(workspace('B'), zip);
    ADD_FAILURE() << "no error";
  } catch (const InvalidWorkspaceArchiveException& e) {
    // Needed is shown rounded up and the room rounded down, both in MB with one decimal.
    EXPECT_EQ(e.message, QStringLiteral("백업을 풀 디스크 공간이 부족합니다(필요 %1 MB, 남은 공간 %2 MB). "
                                        "작업공간은 바뀌지 않았습니다.")
                             .arg(FreeSpace::mebibytesRoundedUp(needed), 0, 'f', 1)
                             .arg(FreeSpace::mebibytesRoundedDown(needed - 1), 0, 'f', 1));
  }
  EXPECT_TRUE(picture(workspace('B')) == before);
  // The check runs before the snapshot, so not even the backups folder appears.
  EXPECT_FALSE(QFileInfo::exists(workspace('B') + "/backups"));  // not even the snapshot
  EXPECT_FALSE(QFileInfo::exists(workspace('B') + "/.restore_tmp"));
  // Free space is asked once, for the workspace folder.
  EXPECT_EQ(asked, QStringList({workspace('B')}));

  // Room equal to needed is enough; the second restore succeeds.
  room = needed;
  WorkspaceArchive::restoreFromFile(workspace('B'), zip);
  auto restored = AppDatabase::openAt(workspace('B') + "/local.db", *KeyStore::readRaw(workspace('B')));
  open.push_back(restored);
  EXPECT_EQ(clientIds(*restored), QStringList({"ac1", "ac2"}));
}

TEST_F(PcBackup, ExportAndRestoreUnderFoldersNamedInHangul) {
  // Set before usePc, so both PCs' folders, the export folder and the zip name hold Hangul and
  // spaces.
  base = dir.file("상담 자료");
  usePc('A');
  auto dbA = makeWorkspace(workspace('A'), "a");
  const QString passA = *KeyStore::readRaw(workspace('A'));
  QDir().mkpath(base + "/내보내기");
  const QString zip = base + "/내보내기/상담 백업 2025.zip";

  EXPECT_EQ(WorkspaceArchive::exportBackup(workspace('A'), dbA, zip), zip);
  // Only the finished zip is left in the export folder.
  EXPECT_EQ(allEntries(base + "/내보내기"), QStringList({"상담 백업 2025.zip"}));
  EXPECT_EQ(entryNames(zip), QStringList({"local.db", "recordings/as1/chunk_0.enc", "recordings/as1/chunk_1.enc",
                                          "recordings/as1/source.key", "keys.json", "manifest.json"}));

  usePc('B');
  auto dbB = makeWorkspace(workspace('B'), "b", false);
  dbB->close();
  WorkspaceArchive::restoreFromFile(workspace('B'), zip);

  EXPECT_EQ(KeyStore::readRaw(workspace('B')), passA);
  for (const QString& f : {"as1/chunk_0.enc", "as1/chunk_1.enc", "as1/source.key"})
    EXPECT_EQ(readAll(workspace('B') + "/recordings/" + f), readAll(workspace('A') + "/recordings/" + f)) << f.toStdString();
  // Restoring over B's workspace takes one snapshot here as well.
  ASSERT_EQ(WorkspaceArchive::listSnapshots(workspace('B')).size(), 1u);
  auto restored = AppDatabase::openAt(workspace('B') + "/local.db", passA);
  open.push_back(restored);
  EXPECT_EQ(clientIds(*restored), QStringList({"ac1", "ac2"}));
  EXPECT_FALSE(QFileInfo::exists(workspace('B') + "/.restore_tmp"));
}

}  // namespace
