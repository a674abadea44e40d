/*
 * Tests how WorkspaceArchive reads snapshot stamps, lists snapshot folders and restores a
 * workspace database from one, using a temporary workspace from StoreFixture. The SnapshotRestore
 * fixture creates the workspace key, sets how many clients the closed database holds, and takes
 * snapshots through WorkspaceBackup::_copySnapshot. It sets the fixture clock `now` first, because
 * that clock decides each folder's stamp. Restore tests then check the client count, the -wal,
 * -shm and .part files beside local.db, prerestore folders and db.key.bak-* key copies. Several
 * tests cover a failure path and check that the workspace is left byte for byte as it was.
 */
#include "data/workspace/workspace_archive.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "data/workspace/key_store.h"
#include "data/workspace/workspace_backup.h"
#include "platform/file_io.h"
#include "support/store_fixture.h"

using namespace talvoren;
using talvoren::test::readAll;
using talvoren::test::writeAll;

namespace {

// Builds a local date-time from its parts; the tests use it both as an expected parse result and
// as a clock value.
QDateTime at(int y, int mo, int d, int h, int mi, int s) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s)); }

class SnapshotRestore : public talvoren::test::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // The passphrase is kept because setClients reopens the database with it, and tests use it to
    // count clients in prerestore copies and to compare keys.
    pass = KeyStore::loadOrCreate(ws);
    dbPath = wsFile(QStringLiteral("local.db"));
  }

  // Sets the closed workspace database to hold exactly `clients` clients.
  void setClients(int clients) {
    // Deleting every row first makes the count exact whatever earlier calls left. Closing at the
    // end writes the log back, so snapshots copy a file with every change in it.
    auto db = AppDatabase::openAt(dbPath, pass);
    db->execute(QStringLiteral("DELETE FROM clients;"));
    addClients(*db, 1, clients);
    db->close();
  }
  // A snapshot of the current database, taken at `when`.
  SnapshotInfo take(const QString& tag, const QDateTime& when, int keep = 12) {
    // The clock is set before the copy because the folder name is tag, underscore and the stamp of
    // `now`. The returned info repeats the same tag and time that listing would read back from
    // that name.
    now = when;
    const QString dir = WorkspaceBackup::_copySnapshot(dbPath, keep, tag);
    return SnapshotInfo{dir, tag, when};
  }
  QString backups() const { return wsFile(QStringLiteral("backups")); }
  QStringList folders(const QString& pattern) const {
    return QDir(backups()).entryList({pattern}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  }
  QStringList keyCopies() const {
    return QDir(ws).entryList({QStringLiteral("db.key.bak-*")}, QDir::Files, QDir::Name);
  }
  // Reads the workspace's current db.key on each call, so after a restore that adopts another key
  // the count opens the database with the adopted passphrase.
  qint64 clients() { return clientCount(dbPath, *KeyStore::readRaw(ws)); }
  // A "start" snapshot, taken at 08:00, of another workspace with a key of its
  // own and seven clients; its passphrase goes to `passphrase`.
  QString snapshotOfAnotherWorkspace(QString* passphrase) {
    // A second workspace under the fixture root gets its own key from loadOrCreate. Its 08:00
    // snapshot is therefore named start_20250301_080000, and its key differs from `pass`.
    const QString otherWs = root.file(QStringLiteral("other_ws"));
    QDir().mkpath(otherWs);
    *passphrase = KeyStore::loadOrCreate(otherWs);
    auto db = AppDatabase::openAt(QDir(otherWs).filePath(QStringLiteral("local.db")), *passphrase);
    addClients(*db, 1, 7);
    db->close();
    now = at(2025, 3, 1, 8, 0, 0);
    return WorkspaceBackup::_copySnapshot(QDir(otherWs).filePath(QStringLiteral("local.db")), 12, QStringLiteral("start"));
  }

  QString pass;
  QString dbPath;
};

}  // namespace

// _parseStamp accepts only eight digits, an underscore and six digits, with nothing before or
// after. Out-of-range fields are not rejected; they roll over into the next unit. For example,
// 096060 means 60 seconds on top of minute 60, which becomes 10:01:00, and hour 24 becomes the
// next midnight. A wrong separator, a short date, a suffix, a trailing newline, a prefix, a plain
// digit run and the empty string all give no value.
TEST(SnapshotStamps, ParsesTheStampPatternOnly) {
  struct Case {
    const char* text;
    std::optional<QDateTime> expected;
  };
  const std::vector<Case> cases = {
      {"20250301_091502", at(2025, 3, 1, 9, 15, 2)},
      {"20241231_235959", at(2024, 12, 31, 23, 59, 59)},
      {"20251301_000000", at(2026, 1, 1, 0, 0, 0)},    // month 13 rolls into the next year
      {"20250230_000000", at(2025, 3, 2, 0, 0, 0)},    // 30 February
      {"20250300_120000", at(2025, 2, 28, 12, 0, 0)},  // day 0 is the month's eve
      {"20250301_240000", at(2025, 3, 2, 0, 0, 0)},
      {"20250301_096060", at(2025, 3, 1, 10, 1, 0)},
      {"2025031_091502", std::nullopt},
      {"20250301-091502", std::nullopt},
      {"20250301_091502_042", std::nullopt},
      {"20250301_091502\n", std::nullopt},
      {"x20250301_091502", std::nullopt},
      {"1700000000000", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(WorkspaceArchive::_parseStamp(QString::fromUtf8(c.text)), c.expected);
  }
  // _stamp drops milliseconds without rounding: 09:05:02.999 formats as 090502.
  EXPECT_EQ(WorkspaceArchive::_stamp(QDateTime(QDate(2025, 3, 1), QTime(9, 5, 2, 999))), QStringLiteral("20250301_090502"));
}

// Only folders named tag, underscore and a valid stamp are listed. Names without a stamp, with a
// non-stamp suffix or with extra characters are skipped, and so is a file that has a valid name.
// The order is by time, newest first, whatever the tag: 03-02 prerestore, 03-01 start, 02-28
// predelete.
TEST_F(SnapshotRestore, ListsSnapshotFoldersNewestFirst) {
  // A workspace with no backups folder yet lists nothing.
  EXPECT_TRUE(WorkspaceArchive::listSnapshots(ws).empty());
  for (const char* name : {"start_20250301_091502", "prerestore_20250302_080000", "predelete_20250228_235959",
                           "unreadable_1700000000000", "notes", "start_2025", "_20250101_000000x"})
    QDir().mkpath(QDir(backups()).filePath(QString::fromUtf8(name)));
  writeAll(QDir(backups()).filePath(QStringLiteral("start_20250303_000000")), "a file, not a folder");

  const std::vector<SnapshotInfo> list = WorkspaceArchive::listSnapshots(ws);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].tag, QStringLiteral("prerestore"));
  EXPECT_EQ(list[0].time, at(2025, 3, 2, 8, 0, 0));
  EXPECT_EQ(QFileInfo(list[0].dir).fileName(), QStringLiteral("prerestore_20250302_080000"));
  EXPECT_EQ(list[1].tag, QStringLiteral("start"));
  EXPECT_EQ(list[2].tag, QStringLiteral("predelete"));
  EXPECT_EQ(list[2].time, at(2025, 2, 28, 23, 59, 59));
}

// Stale -wal and -shm files are planted so the restore must remove them. Left in place, they would
// be applied to the restored file. The clock is moved to 10:00 so that the prerestore folder has a
// known name.
TEST_F(SnapshotRestore, RollsTheDatabaseBack) {
  setClients(2);
  const SnapshotInfo two = take(QStringLiteral("start"), at(2025, 3, 1, 9, 0, 0));
  setClients(5);
  writeAll(dbPath + QStringLiteral("-wal"), "stale log");
  writeAll(dbPath + QStringLiteral("-shm"), "stale index");

  now = at(2025, 3, 1, 10, 0, 0);
  WorkspaceArchive::restoreSnapshot(ws, two);

  EXPECT_FALSE(QFileInfo::exists(dbPath + QStringLiteral("-wal")));
  EXPECT_FALSE(QFileInfo::exists(dbPath + QStringLiteral("-shm")));
  EXPECT_FALSE(QFileInfo::exists(dbPath + QStringLiteral(".part")));
  EXPECT_EQ(clients(), 2);
  // Both snapshot and workspace share `pass`, so no db.key.bak-* copy is made.
  EXPECT_EQ(keyCopies(), QStringList()) << "the snapshot's key equals the current one";
  // The state before the restore was kept, with its key.
  const QString pre = QDir(backups()).filePath(QStringLiteral("prerestore_20250301_100000"));
  EXPECT_EQ(clientCount(QDir(pre).filePath(QStringLiteral("local.db")), pass), 5);
  EXPECT_TRUE(QFileInfo::exists(QDir(pre).filePath(QStringLiteral("db.key"))));
}

// Five prerestore snapshots, kept at a limit of 5, hold 1 to 5 clients at 09:01 to 09:05.
// Restoring the oldest adds a sixth prerestore at 12:00. Pruning must then spare the snapshot
// being restored and drop 09:02, the next oldest, instead.
TEST_F(SnapshotRestore, OldestOfFivePrerestoreSnapshotsSurvivesItsOwnRestore) {
  std::vector<SnapshotInfo> taken;
  for (int i = 1; i <= 5; ++i) {
    setClients(i);
    taken.push_back(take(QStringLiteral("prerestore"), at(2025, 3, 1, 9, i, 0), 5));
  }
  ASSERT_EQ(folders(QStringLiteral("prerestore_*")).size(), 5);
  setClients(9);

  now = at(2025, 3, 1, 12, 0, 0);
  // listSnapshots returns newest first, so back() is the 09:01 snapshot holding one client.
  WorkspaceArchive::restoreSnapshot(ws, WorkspaceArchive::listSnapshots(ws).back());

  EXPECT_EQ(clients(), 1) << "the oldest snapshot's data arrives";
  EXPECT_TRUE(QFileInfo::exists(QDir(taken.front().dir).filePath(QStringLiteral("local.db"))));
  EXPECT_EQ(folders(QStringLiteral("prerestore_*")),
            (QStringList{QStringLiteral("prerestore_20250301_090100"), QStringLiteral("prerestore_20250301_090300"),
                         QStringLiteral("prerestore_20250301_090400"), QStringLiteral("prerestore_20250301_090500"),
                         QStringLiteral("prerestore_20250301_120000")}))
      << "five kept: the restored one spared, the next oldest pruned";
  // The new prerestore folder holds the nine-client state that was current before the restore.
  EXPECT_EQ(clientCount(QDir(backups()).filePath(QStringLiteral("prerestore_20250301_120000/local.db")), pass), 9);
}

// The snapshot folder has a db.key but no local.db. Byte copies of the database, its log files and
// the key are taken so the test can show the failed restore touched none of them.
TEST_F(SnapshotRestore, SnapshotWithoutDatabaseChangesNothing) {
  setClients(3);
  const QString empty = QDir(backups()).filePath(QStringLiteral("start_20250301_080000"));
  writeAll(QDir(empty).filePath(QStringLiteral("db.key")), Dpapi::protect("ANOTHER_passphrase_6789abcdefghijklmnopq="));
  writeAll(dbPath + QStringLiteral("-wal"), "log");
  writeAll(dbPath + QStringLiteral("-shm"), "index");
  const QStringList names = {QStringLiteral("local.db"), QStringLiteral("local.db-wal"), QStringLiteral("local.db-shm"),
                             QStringLiteral("db.key")};
  std::vector<QByteArray> before;
  for (const QString& n : names) before.push_back(readAll(wsFile(n)));

  // try and catch are used instead of EXPECT_THROW so that the error's message and path can be
  // checked; reaching ADD_FAILURE means no exception came.
  try {
    WorkspaceArchive::restoreSnapshot(ws, SnapshotInfo{empty, QStringLiteral("start"), at(2025, 3, 1, 8, 0, 0)});
    ADD_FAILURE() << "a snapshot without a database was restored";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("스냅샷에 local.db가 없어 복원할 수 없습니다"));
    EXPECT_EQ(e.path(), empty);
  }
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(readAll(wsFile(names[i])), before[i]) << names[i].toStdString();
  // There is no prerestore folder and no key copy, so the missing database is caught before any of
  // those steps.
  EXPECT_EQ(folders(QStringLiteral("prerestore_*")), QStringList());
  EXPECT_EQ(keyCopies(), QStringList());
}

// The snapshot comes from a workspace with its own key. Restoring it must install that key beside
// the seven-client database and keep the replaced key in exactly one db.key.bak-* file.
TEST_F(SnapshotRestore, AdoptsTheSnapshotsDifferingKey) {
  // A snapshot of a workspace whose database has a key of its own.
  QString otherPass;
  const QString dir = snapshotOfAnotherWorkspace(&otherPass);
  setClients(1);

  now = at(2025, 3, 1, 9, 0, 0);
  WorkspaceArchive::restoreSnapshot(ws, SnapshotInfo{dir, QStringLiteral("start"), at(2025, 3, 1, 8, 0, 0)});

  EXPECT_EQ(KeyStore::readRaw(ws), otherPass);
  EXPECT_EQ(clients(), 7);
  ASSERT_EQ(keyCopies().size(), 1);
  EXPECT_EQ(KeyStore::readKeyFile(wsFile(keyCopies().front())), pass) << "the replaced key survives as a copy";
}

#ifndef Q_OS_WIN  // another user is stood for by a second local protector
// The snapshot's db.key is overwritten with a key protected by a second local protector, so this
// workspace cannot read it. The restore must throw before the database or key change and before
// any prerestore folder is made.
TEST_F(SnapshotRestore, UnreadableSnapshotKeyStopsTheRestoreBeforeAnyChange) {
  setClients(2);
  const SnapshotInfo snap = take(QStringLiteral("start"), at(2025, 3, 1, 8, 0, 0));
  writeAll(QDir(snap.dir).filePath(QStringLiteral("db.key")), otherUser()->protect("THEIR_passphrase_56789abcdefghijklmnopq="));
  setClients(4);
  const QByteArray db = readAll(dbPath);
  const QByteArray key = readAll(wsFile(QStringLiteral("db.key")));

  EXPECT_THROW(WorkspaceArchive::restoreSnapshot(ws, snap), FileSystemError);

  EXPECT_EQ(readAll(dbPath), db);
  EXPECT_EQ(readAll(wsFile(QStringLiteral("db.key"))), key);
  EXPECT_EQ(folders(QStringLiteral("prerestore_*")), QStringList());
}

#endif

// Every prerestore name from 09:00:00 through 09:01:00 is taken. That is 61 seconds, one more than
// the candidates the name search tries (see NameSearchGivesUpAfterSixtyMoves in the backup tests).
// So the prerestore snapshot cannot be made, and the restore must stop with the name-search
// message and leave the database as it was.
TEST_F(SnapshotRestore, FailedPrerestoreSnapshotStopsTheRestore) {
  setClients(2);
  const SnapshotInfo snap = take(QStringLiteral("start"), at(2025, 3, 1, 8, 0, 0));
  setClients(4);
  now = at(2025, 3, 1, 9, 0, 0);
  for (int s = 0; s <= 60; ++s)
    QDir().mkpath(QDir(backups()).filePath(QStringLiteral("prerestore_") + WorkspaceArchive::_stamp(now.addSecs(s))));
  const QByteArray db = readAll(dbPath);

  try {
    WorkspaceArchive::restoreSnapshot(ws, snap);
    ADD_FAILURE() << "restored without a prerestore snapshot";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("빈 스냅샷 이름을 찾지 못했습니다"));
  }
  EXPECT_EQ(readAll(dbPath), db);

  // Without a prerestore snapshot (as the self-heal runs it) the restore goes ahead.
  WorkspaceArchive::restoreSnapshot(ws, snap, {.preSnapshot = false});
  EXPECT_EQ(clients(), 2);
}

// The snapshot's db.key is swapped for one from an unrelated workspace. With restoreKey off, the
// workspace key bytes must stay, no key copy is made, and the restored database must still open
// with the current key. preSnapshot is off too, so no prerestore folder appears.
TEST_F(SnapshotRestore, WithoutKeyRestoreTheCurrentKeyStays) {
  const QString otherWs = root.file(QStringLiteral("other_ws"));
  QDir().mkpath(otherWs);
  KeyStore::loadOrCreate(otherWs);
  setClients(3);
  const SnapshotInfo snap = take(QStringLiteral("start"), at(2025, 3, 1, 8, 0, 0));
  QFile::remove(QDir(snap.dir).filePath(QStringLiteral("db.key")));
  QFile::copy(QDir(otherWs).filePath(QStringLiteral("db.key")), QDir(snap.dir).filePath(QStringLiteral("db.key")));
  setClients(1);
  const QByteArray key = readAll(wsFile(QStringLiteral("db.key")));

  WorkspaceArchive::restoreSnapshot(ws, snap, {.preSnapshot = false, .restoreKey = false});

  EXPECT_EQ(readAll(wsFile(QStringLiteral("db.key"))), key);
  EXPECT_EQ(keyCopies(), QStringList());
  EXPECT_EQ(folders(QStringLiteral("prerestore_*")), QStringList());
  EXPECT_EQ(clients(), 3);
}

// A folder at local.db.part blocks the transient copy while the snapshot carries a different key.
// After the failure the workspace key is `pass` again, so the database that stayed in place still
// opens with it.
TEST_F(SnapshotRestore, FailedCopyPutsTheOldKeyBack) {
  QString otherPass;
  const QString dir = snapshotOfAnotherWorkspace(&otherPass);
  setClients(2);
  const QByteArray db = readAll(dbPath);
  // A folder where the transient copy would go makes the copy fail.
  writeAll(dbPath + QStringLiteral(".part/blocker"), "x");

  now = at(2025, 3, 1, 9, 0, 0);
  EXPECT_THROW(WorkspaceArchive::restoreSnapshot(ws, SnapshotInfo{dir, QStringLiteral("start"), now}), FileSystemError);

  EXPECT_EQ(readAll(dbPath), db);
  EXPECT_EQ(KeyStore::readRaw(ws), pass) << "the database and its key still belong together";
  EXPECT_EQ(clients(), 2);
}

// A workspace left by a crash: committed changes still sit in "local.db-wal".
// A restore that cannot put the snapshot in place must not throw them away.
TEST_F(SnapshotRestore, FailedCopyKeepsTheWriteAheadLog) {
  setClients(2);
  const SnapshotInfo snap = take(QStringLiteral("start"), at(2025, 3, 1, 8, 0, 0));
  {
    auto db = AppDatabase::openAt(dbPath, pass);
    addClients(*db, 10, 3);
    const QByteArray file = readAll(dbPath);
    const QByteArray wal = readAll(dbPath + QStringLiteral("-wal"));
    ASSERT_GT(wal.size(), 0);
    db->close();  // writes the log back and deletes it; put the crash state back
    writeAll(dbPath, file);
    writeAll(dbPath + QStringLiteral("-wal"), wal);
  }
  const QByteArray walBefore = readAll(dbPath + QStringLiteral("-wal"));
  writeAll(dbPath + QStringLiteral(".part/blocker"), "x");

  now = at(2025, 3, 1, 9, 0, 0);
  EXPECT_THROW(WorkspaceArchive::restoreSnapshot(ws, snap), FileSystemError);

  ASSERT_TRUE(QFileInfo::exists(dbPath + QStringLiteral("-wal")));
  EXPECT_EQ(readAll(dbPath + QStringLiteral("-wal")), walBefore);
  // Opening with the kept log applies its three committed clients on top of the two in the file,
  // giving 5.
  EXPECT_EQ(clients(), 5) << "the committed changes in the log are still there";
}

namespace {
// A log that cannot be removed would be applied to the restored file.
TEST_F(SnapshotRestore, ALogThatCannotBeRemovedStopsTheRestore) {
  setClients(2);
  const SnapshotInfo two = take(QStringLiteral("start"), at(2025, 3, 1, 9, 0, 0));
  setClients(5);
  writeAll(dbPath + QStringLiteral("-wal/blocker"), "a folder where the log must go");
  const QByteArray before = readAll(dbPath);
  now = at(2025, 3, 1, 10, 0, 0);
  EXPECT_THROW(WorkspaceArchive::restoreSnapshot(ws, two), FileSystemError);
  EXPECT_EQ(readAll(dbPath), before);
  EXPECT_FALSE(QFileInfo::exists(dbPath + QStringLiteral(".part")));
}
}  // namespace
