/*
 * Tests how WorkspaceBackup::copySnapshot builds a snapshot: local.db and db.key are copied into a
 * folder named tag, underscore and the stamp of the fixture clock `now` under the workspace's
 * backups folder. The tests expect that clock to start at 2025-03-01 09:15:02. They cover per-tag
 * pruning, name search when seconds collide, copies through a live database handle, and building
 * in a hidden folder that is renamed only once whole. They also cover removeUnfinished and folder
 * permissions. A copy hook set with setCopyHookForTesting runs on the copied database while the
 * snapshot is being built, so tests can damage it or look at the state at that point.
 */
#include "data/workspace/workspace_backup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include "data/workspace/key_store.h"
#include "data/workspace/workspace_archive.h"
#include "platform/file_io.h"
#include "support/store_fixture.h"

using namespace talvoren;
using talvoren::test::readAll;
using talvoren::test::writeAll;

namespace {

class SnapshotCopy : public talvoren::test::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    pass = KeyStore::loadOrCreate(ws);
    dbPath = wsFile(QStringLiteral("local.db"));
  }
  // The hook is cleared before the base teardown so that a hook that truncates copies cannot reach
  // a later test.
  void TearDown() override {
    WorkspaceBackup::setCopyHookForTesting(nullptr);
    StoreFixture::TearDown();
  }

  // A closed workspace database holding `clients` clients.
  void makeDatabase(int clients) {
    auto db = AppDatabase::openAt(dbPath, pass);
    addClients(*db, 1, clients);
    db->close();
  }
  QString backups() const { return wsFile(QStringLiteral("backups")); }
  QString snapshot(const QString& name) const { return QDir(backups()).filePath(name); }
  // Without QDir::Hidden, dot-named building folders such as .tmp_start_... do not show up here.
  QStringList folders(const QString& pattern = QStringLiteral("*")) const {
    return QDir(backups()).entryList({pattern}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  }
  // Every entry of "backups", hidden ones too.
  QStringList entries() const {
    // Unlike folders(), this also shows hidden building folders and plain files, so it can prove
    // nothing half-made is left behind.
    return QDir(backups()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
  }
  QStringList contents(const QString& folder) const {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
  }

  QString pass;
  QString dbPath;
};

}  // namespace

// With no database, neither the throwing form (trailing true) nor _copySnapshot makes anything;
// _copySnapshot returns an empty path, and not even the backups folder is created.
TEST_F(SnapshotCopy, MissingDatabaseMakesNothing) {
  WorkspaceBackup::copySnapshot(dbPath, 12, QStringLiteral("start"), true);
  EXPECT_EQ(WorkspaceBackup::_copySnapshot(dbPath, 12, QStringLiteral("start")), QString());
  EXPECT_FALSE(QFileInfo::exists(backups()));
}

// The snapshot holds exactly db.key and local.db, each byte-identical to the workspace file, and
// the copied key opens the copied database with its three clients.
TEST_F(SnapshotCopy, CopiesDatabaseAndKeyIntoADatedFolder) {
  makeDatabase(3);
  WorkspaceBackup::copySnapshot(dbPath, 12, QStringLiteral("start"));

  const QString folder = snapshot(QStringLiteral("start_20250301_091502"));
  ASSERT_EQ(folders(), QStringList{QStringLiteral("start_20250301_091502")});
  EXPECT_EQ(contents(folder), (QStringList{QStringLiteral("db.key"), QStringLiteral("local.db")}));
  EXPECT_EQ(readAll(QDir(folder).filePath(QStringLiteral("local.db"))), readAll(dbPath));
  EXPECT_EQ(readAll(QDir(folder).filePath(QStringLiteral("db.key"))), readAll(wsFile(QStringLiteral("db.key"))));
  EXPECT_EQ(clientCount(QDir(folder).filePath(QStringLiteral("local.db")),
                        *KeyStore::readKeyFile(QDir(folder).filePath(QStringLiteral("db.key")))),
            3);
}

// A missing workspace key is not an error: the snapshot holds the database alone.
TEST_F(SnapshotCopy, WorkspaceWithoutKeyFileGivesOnlyTheDatabase) {
  makeDatabase(1);
  QFile::remove(wsFile(QStringLiteral("db.key")));
  WorkspaceBackup::copySnapshot(dbPath, 8, QStringLiteral("predelete"), true);
  EXPECT_EQ(contents(snapshot(QStringLiteral("predelete_20250301_091502"))), QStringList{QStringLiteral("local.db")});
}

// Changes still in the write-ahead log are not in the database file: a copy
// of the file alone misses them, a copy through the live handle has them.
TEST_F(SnapshotCopy, LiveHandleCopyHoldsEveryCommittedChange) {
  // The handle stays open, so the four new clients sit in a non-empty -wal file rather than in
  // local.db.
  auto db = AppDatabase::openAt(dbPath, pass);
  addClients(*db, 1, 4);
  ASSERT_GT(QFileInfo(dbPath + QStringLiteral("-wal")).size(), 0);

  WorkspaceBackup::copySnapshot(dbPath, 8, QStringLiteral("premerge"), true);
  now = now.addSecs(10);
  // The clock moves 10 seconds so the second snapshot gets its own name, 091512.
  WorkspaceBackup::copySnapshot(db.get(), 8, QStringLiteral("postmerge"), true);

  const QString plain = QDir(snapshot(QStringLiteral("premerge_20250301_091502"))).filePath(QStringLiteral("local.db"));
  const QString held = QDir(snapshot(QStringLiteral("postmerge_20250301_091512"))).filePath(QStringLiteral("local.db"));
  EXPECT_LT(clientCount(plain, pass), 4) << "the plain copy was expected to miss the log";
  EXPECT_EQ(clientCount(held, pass), 4);
  EXPECT_FALSE(QFileInfo::exists(held + QStringLiteral(".part")));

  // The handle goes on working after the copy.
  addClients(*db, 5, 1);
  EXPECT_EQ(sqlInteger(db->select(QStringLiteral("SELECT count(*) FROM clients;")).front().at(0)), 5);
  db->close();

  // A closed handle is copied as a plain file.
  now = now.addSecs(10);
  // After close the log has been written back, so a copy through the closed handle sees all 5
  // clients; the name 091522 follows another 10-second step.
  WorkspaceBackup::copySnapshot(db.get(), 8, QStringLiteral("postmerge"), true);
  EXPECT_EQ(clientCount(QDir(snapshot(QStringLiteral("postmerge_20250301_091522"))).filePath(QStringLiteral("local.db")),
                        pass),
            5);
}

// Each tag is pruned only against its own folders. For example, 13 start snapshots at a limit of
// 12 leave the newest 12, and a limit of 0 still keeps one. The predelete folder and the folder
// whose suffix is not a stamp are never counted, so they survive.
TEST_F(SnapshotCopy, EachTagKeepsItsNewestFew) {
  makeDatabase(1);
  QDir().mkpath(snapshot(QStringLiteral("predelete_20240101_000000")));
  QDir().mkpath(snapshot(QStringLiteral("unreadable_1700000000000")));
  struct Case {
    QString tag;
    int keep;
    int takes;
    int left;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("start"), 12, 13, 12},
      {QStringLiteral("premerge"), 8, 3, 3},
      {QStringLiteral("postmerge"), 0, 3, 1},  // below 1 counts as 1
      {QStringLiteral("prerestore"), 1, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag.toStdString());
    QStringList names;
    for (int i = 0; i < c.takes; ++i) {
      // Moving the clock a minute before each copy gives every snapshot a distinct name, built
      // here in the same format to predict it.
      now = now.addSecs(60);
      WorkspaceBackup::copySnapshot(dbPath, c.keep, c.tag, true);
      names << c.tag + QStringLiteral("_") + now.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    }
    EXPECT_EQ(folders(c.tag + QStringLiteral("_*")), names.mid(names.size() - c.left)) << "the newest are kept";
  }
  EXPECT_EQ(folders(QStringLiteral("predelete_*")), QStringList{QStringLiteral("predelete_20240101_000000")});
  EXPECT_EQ(folders(QStringLiteral("unreadable_*")), QStringList{QStringLiteral("unreadable_1700000000000")});
}

// The clock does not move between the three copies, so each takes the next free second: 091502,
// 091503, 091504.
TEST_F(SnapshotCopy, SnapshotsWithinOneSecondTakeTheFollowingSeconds) {
  makeDatabase(1);
  for (int i = 0; i < 3; ++i) WorkspaceBackup::copySnapshot(dbPath, 8, QStringLiteral("predelete"), true);
  EXPECT_EQ(folders(), (QStringList{QStringLiteral("predelete_20250301_091502"), QStringLiteral("predelete_20250301_091503"),
                                    QStringLiteral("predelete_20250301_091504")}));
}

// The first loop takes seconds 0 through 59, so _copySnapshot lands on second +60. Once that is
// taken too, the throwing form reports the name-search message with the last candidate's path. The
// three-argument form swallows the same failure, and the count stays at 61 because nothing was
// made and a limit of 100 prunes nothing.
TEST_F(SnapshotCopy, NameSearchGivesUpAfterSixtyMoves) {
  makeDatabase(1);
  // The current second and the next 59 are taken: the 60th move finds a name.
  for (int s = 0; s < 60; ++s) QDir().mkpath(snapshot(QStringLiteral("start_") + now.addSecs(s).toString(QStringLiteral("yyyyMMdd_HHmmss"))));
  const QString last = QStringLiteral("start_") + now.addSecs(60).toString(QStringLiteral("yyyyMMdd_HHmmss"));
  EXPECT_EQ(QFileInfo(WorkspaceBackup::_copySnapshot(dbPath, 100, QStringLiteral("start"))).fileName(), last);

  // Now that one is taken too.
  try {
    WorkspaceBackup::copySnapshot(dbPath, 100, QStringLiteral("start"), true);
    ADD_FAILURE() << "a snapshot was made past the last name";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("빈 스냅샷 이름을 찾지 못했습니다"));
    EXPECT_EQ(QFileInfo(e.path()).fileName(), last);
  }
  EXPECT_NO_THROW(WorkspaceBackup::copySnapshot(dbPath, 100, QStringLiteral("start")));
  EXPECT_EQ(folders().size(), 61);
}

// An older snapshot, one minute back, is kept at a limit of 1. The hook then cuts 4096 bytes off
// the new copy, so the size check fails. The error names the final folder's local.db path, and the
// older snapshot is neither replaced nor pruned.
TEST_F(SnapshotCopy, ShortCopyRemovesTheHalfMadeFolder) {
  makeDatabase(2);
  now = now.addSecs(-60);
  WorkspaceBackup::copySnapshot(dbPath, 1, QStringLiteral("start"), true);
  now = now.addSecs(60);
  const QStringList before = folders();
  WorkspaceBackup::setCopyHookForTesting([](const QString& copy) {
    QFile f(copy);
    ASSERT_TRUE(f.resize(f.size() - 4096));
  });
  try {
    WorkspaceBackup::copySnapshot(dbPath, 1, QStringLiteral("start"), true);
    ADD_FAILURE() << "a short copy was accepted";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("스냅샷 사본의 크기가 원본과 다릅니다"));
    EXPECT_EQ(e.path(), QDir(snapshot(QStringLiteral("start_20250301_091502"))).filePath(QStringLiteral("local.db")));
  }
  EXPECT_EQ(folders(), before) << "no half-made folder, and nothing pruned for it";
  EXPECT_EQ(entries(), before) << "nor the folder it was built in";
  // The hook is still installed, so the non-throwing retry fails the same way and again leaves the
  // folders unchanged.
  EXPECT_NO_THROW(WorkspaceBackup::copySnapshot(dbPath, 1, QStringLiteral("start")));
  EXPECT_EQ(folders(), before);
}

// Until everything in it is whole and on disk, a snapshot has no name that
// listing, pruning or self-heal would take for a snapshot.
TEST_F(SnapshotCopy, ASnapshotBeingMadeIsNeitherListedNorCounted) {
  makeDatabase(2);
  for (int i = 0; i < 3; ++i) {
    WorkspaceBackup::copySnapshot(dbPath, 3, QStringLiteral("start"), true);
    now = now.addSecs(1);
  }
  const QStringList whole = folders();
  ASSERT_EQ(whole.size(), 3);
  const QString finalName = QStringLiteral("start_20250301_091505");
  bool hookRan = false;
  WorkspaceBackup::setCopyHookForTesting([&](const QString& copy) {
    hookRan = true;
    const QString building = QFileInfo(copy).absolutePath();
    EXPECT_TRUE(WorkspaceBackup::_isBuildingName(QFileInfo(building).fileName())) << building.toStdString();
    EXPECT_EQ(QFileInfo(building).fileName(), WorkspaceBackup::_buildingName(finalName));
    EXPECT_FALSE(QFileInfo::exists(snapshot(finalName)));
    EXPECT_EQ(WorkspaceArchive::listSnapshots(ws).size(), 3u);
    EXPECT_EQ(folders(), whole) << "nothing pruned yet";
  });
  WorkspaceBackup::copySnapshot(dbPath, 3, QStringLiteral("start"), true);
  EXPECT_TRUE(hookRan);
  // Pruning runs only after the rename, and it drops 091502 to get back to three.
  EXPECT_EQ(entries(), (QStringList{QStringLiteral("start_20250301_091503"), QStringLiteral("start_20250301_091504"),
                                    finalName}));
  EXPECT_EQ(contents(snapshot(finalName)), (QStringList{QStringLiteral("db.key"), QStringLiteral("local.db")}));
  EXPECT_EQ(clientCount(QDir(snapshot(finalName)).filePath(QStringLiteral("local.db")), pass), 2);
}

// A key file that cannot be copied makes the snapshot fail whole: a database
// without the key it belongs to would be restored with the wrong one.
TEST_F(SnapshotCopy, AKeyThatCannotBeCopiedLeavesNothing) {
  makeDatabase(1);
  WorkspaceBackup::copySnapshot(dbPath, 8, QStringLiteral("predelete"), true);
  const QStringList before = entries();
  QFile::remove(wsFile(QStringLiteral("db.key")));
  writeAll(wsFile(QStringLiteral("db.key/not-a-file")), "x");  // a folder cannot be copied as a file
  now = now.addSecs(60);
  EXPECT_THROW(WorkspaceBackup::copySnapshot(dbPath, 1, QStringLiteral("predelete"), true), FileSystemError);
  EXPECT_EQ(entries(), before) << "no snapshot, no folder it was built in, nothing pruned";
}

// Only hidden .tmp_ folders are removed, each reported by name with an empty error. A .tmp_ plain
// file, a finished snapshot and a folder whose name is not a stamp stay as they are, the last one
// with its contents.
TEST_F(SnapshotCopy, RemovesOnlyTheFoldersOfUnfinishedSnapshots) {
  EXPECT_TRUE(WorkspaceBackup::removeUnfinished(dbPath).empty()) << "no backups folder";
  makeDatabase(1);
  WorkspaceBackup::copySnapshot(dbPath, 8, QStringLiteral("start"), true);
  writeAll(snapshot(QStringLiteral(".tmp_start_20250301_091400/local.db")), QByteArray(50000, 'x'));
  writeAll(snapshot(QStringLiteral(".tmp_prerestore_20250301_091300/db.key")), "k");
  QDir().mkpath(snapshot(QStringLiteral("unreadable_1700000000000")));
  writeAll(snapshot(QStringLiteral("unreadable_1700000000000/local.db")), "kept");
  writeAll(snapshot(QStringLiteral(".tmp_not_a_folder")), "a file is not a snapshot's folder");

  std::vector<UnfinishedSnapshot> removed = WorkspaceBackup::removeUnfinished(dbPath);
  QStringList names;
  for (const UnfinishedSnapshot& u : removed) {
    names << u.name;
    EXPECT_EQ(u.error, QString()) << u.name.toStdString();
  }
  // Sorted because the test does not rely on the order in which removeUnfinished reports folders.
  names.sort();
  EXPECT_EQ(names, (QStringList{QStringLiteral(".tmp_prerestore_20250301_091300"), QStringLiteral(".tmp_start_20250301_091400")}));
  EXPECT_EQ(entries(), (QStringList{QStringLiteral(".tmp_not_a_folder"), QStringLiteral("start_20250301_091502"),
                                    QStringLiteral("unreadable_1700000000000")}));
  EXPECT_EQ(readAll(snapshot(QStringLiteral("unreadable_1700000000000/local.db"))), "kept");
}

// A dead run's folder of the same second is passed over like a taken name.
TEST_F(SnapshotCopy, ALeftoverBuildingFolderPushesTheNameOn) {
  makeDatabase(1);
  writeAll(snapshot(QStringLiteral(".tmp_start_20250301_091502/local.db")), "dead");
  EXPECT_EQ(QFileInfo(WorkspaceBackup::_copySnapshot(dbPath, 12, QStringLiteral("start"))).fileName(),
            QStringLiteral("start_20250301_091503"));
  EXPECT_EQ(readAll(snapshot(QStringLiteral(".tmp_start_20250301_091502/local.db"))), "dead");
}

#ifndef Q_OS_WIN
TEST_F(SnapshotCopy, BackupsAndSnapshotFoldersAreOwnerOnly) {
  makeDatabase(1);
  // A umask of 022 would normally leave new folders group- and world-readable (0755); expecting
  // 0700 shows the permissions are set on purpose. The old mask is put back before the checks so a
  // failed assertion cannot leave the process mask changed.
  const mode_t oldMask = ::umask(022);
  WorkspaceBackup::copySnapshot(dbPath, 8, QStringLiteral("start"), true);
  ::umask(oldMask);
  for (const QString& folder : {backups(), snapshot(QStringLiteral("start_20250301_091502"))}) {
    struct stat st {};
    ASSERT_EQ(::stat(nativePath(folder).constData(), &st), 0) << folder.toStdString();
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder.toStdString();
  }
}
#endif
