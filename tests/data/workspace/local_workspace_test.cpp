#include "data/workspace/local_workspace.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

#include <cerrno>
#include <filesystem>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include "core/clock.h"
#include "data/workspace/key_store.h"
#include "data/workspace/workspace_archive.h"
#include "data/workspace/workspace_backup.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"
#include "support/refusing_disk.h"
#include "support/test_support.h"
#include "texts/app_strings.h"

using namespace talvoren;
using talvoren::test::TempDir;

namespace {

class LocalWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    talvoren::test::pointFoldersAt(root, QStringLiteral("docs"));
    now = QDateTime(QDate(2025, 3, 1), QTime(9, 0, 0));
    Clock::setNow([this] { return now; });
    Clock::setSleep([this](int ms) {
      sleeps.push_back(ms);
      if (onSleep) onSleep();
    });
    S::setKo(true);
  }
  void TearDown() override {
    Clock::reset();
    AppPaths::resetRoots();
  }

  QString ws() const { return localWorkspaceDir(); }
  QString wsFile(const QString& name) const { return QDir(ws()).filePath(name); }

  // Opens, lets `fill` change the workspace, closes; the clock moves on.
  ImportedBackup openAndClose(const std::function<void(AppDatabase&)>& fill = {}) {
    ImportedBackup b = openLocalWorkspace();
    b.db->select(QStringLiteral("SELECT count(*) FROM sqlite_master;"));
    if (fill) fill(*b.db);
    b.db->close();
    now = now.addSecs(10);
    return b;
  }

  static void addClient(AppDatabase& db, const QString& id, const QDateTime& at = QDateTime::currentDateTime()) {
    db.clients().insert(ClientsCompanion::insert(id, QStringLiteral("내담자 ") + id, at));
  }
  static int clientCount(AppDatabase& db) { return static_cast<int>(db.clients().select().size()); }

  QStringList backupFolders(const QString& prefix) const {
    return QDir(wsFile(QStringLiteral("backups"))).entryList({prefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot);
  }
  QStringList logLines() const {
    QFile f(wsFile(QStringLiteral("recovery.log")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }

  // Overwrites a stretch of pages in the middle of the file.
  void damagePages() const {
    QFile f(wsFile(QStringLiteral("local.db")));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_GT(f.size(), 3 * 4096);
    f.seek(4096);
    f.write(QByteArray(8192, '\x5a'));
  }

  TempDir root;
  QDateTime now;
  std::vector<int> sleeps;
  std::function<void()> onSleep;
};

}  // namespace

TEST(OpenErrorClassification, ErrorTextsTable) {
  struct Case {
    const char* text;
    OpenErrorKind kind;
  } cases[] = {
      {"database is locked", OpenErrorKind::Locked},
      {"Database Busy", OpenErrorKind::Locked},
      {"unable to open database file", OpenErrorKind::Locked},
      {"The process cannot access the file because it is being used by another process", OpenErrorKind::Locked},
      {"Access is denied.", OpenErrorKind::Locked},
      {"file is not a database", OpenErrorKind::KeyMismatch},
      {"HMAC check failed for pgno=2", OpenErrorKind::KeyMismatch},
      {"encryption error", OpenErrorKind::KeyMismatch},
      {"could not decrypt page", OpenErrorKind::Damage},  // "decrypt" is not "encrypt"
      {"disk I/O error", OpenErrorKind::Damage},
      {"database disk image is malformed", OpenErrorKind::Damage},
      {"SQLCipher is not loaded; cannot open the DB without encryption.", OpenErrorKind::NoCipher},
  };
  for (const Case& c : cases) EXPECT_EQ(classifyOpenError(QString::fromUtf8(c.text)), c.kind) << c.text;
}

TEST_F(LocalWorkspace, FirstStartCreatesAnEncryptedWorkspaceAndASecondStartReopensIt) {
  ImportedBackup first = openAndClose([](AppDatabase& db) { addClient(db, QStringLiteral("a")); });
  EXPECT_EQ(first.id, ImportedBackup::kLocalId);
  EXPECT_TRUE(first.isLocal());
  EXPECT_FALSE(first.healed);
  EXPECT_FALSE(first.notice);
  EXPECT_EQ(first.dir, ws());
  EXPECT_TRUE(QFileInfo::exists(wsFile(QStringLiteral("db.key"))));
  EXPECT_FALSE(talvoren::test::readAll(wsFile(QStringLiteral("local.db"))).startsWith("SQLite format 3"));
  EXPECT_EQ(backupFolders(QStringLiteral("start_")).size(), 1);
  EXPECT_FALSE(QFileInfo::exists(wsFile(QStringLiteral("recovery.log"))));

  ImportedBackup second = openLocalWorkspace();
  EXPECT_FALSE(second.healed);
  EXPECT_EQ(clientCount(*second.db), 1);
  EXPECT_EQ(backupFolders(QStringLiteral("start_")).size(), 2);
}

TEST_F(LocalWorkspace, AFileStillHeldIsRetriedAndOpensWithoutHealing) {
  // A folder in place of the database cannot be opened ("unable to open"),
  // as while a previous run still holds the file; it goes away after two waits.
  QDir().mkpath(wsFile(QStringLiteral("local.db")));
  onSleep = [this] {
    if (sleeps.size() == 2) QDir(wsFile(QStringLiteral("local.db"))).removeRecursively();
  };
  ImportedBackup b = openLocalWorkspace();
  EXPECT_FALSE(b.healed);
  EXPECT_EQ(sleeps, (std::vector<int>{700, 700}));
  const QStringList lines = logLines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  open 실패\\(시도 1/10, 잠김/사용중\\): "))
                  .match(lines[0])
                  .hasMatch())
      << lines[0].toStdString();
  EXPECT_TRUE(lines[1].contains(QStringLiteral("open 실패(시도 2/10, 잠김/사용중)")));
}

TEST_F(LocalWorkspace, AFileHeldThroughEveryAttemptChangesNothing) {
  QDir().mkpath(wsFile(QStringLiteral("local.db")));
  try {
    openLocalWorkspace();
    FAIL() << "a held workspace opened";
  } catch (const WorkspaceLockedException& e) {
    EXPECT_TRUE(e.message.startsWith(QStringLiteral("작업공간 파일이 아직 사용 중입니다(이전 실행 종료 대기). ")));
  }
  EXPECT_EQ(sleeps.size(), 10u);
  EXPECT_TRUE(QFileInfo(wsFile(QStringLiteral("local.db"))).isDir());
  EXPECT_TRUE(backupFolders(QString()).isEmpty());
  EXPECT_EQ(logLines().size(), 10);
}

TEST_F(LocalWorkspace, DamagedPagesHealFromTheNewestSnapshotWithRowsAndKeepTheDamagedFile) {
  openAndClose([](AppDatabase& db) {
    for (int i = 0; i < 300; ++i) addClient(db, QStringLiteral("c%1").arg(i));
  });
  openAndClose();  // a "start" snapshot holding the 300 clients
  openAndClose([](AppDatabase& db) { db.execute(QStringLiteral("DELETE FROM clients;")); });
  openAndClose();  // the newest "start" snapshot is empty
  const QByteArray beforeDamage = talvoren::test::readAll(wsFile(QStringLiteral("local.db")));
  damagePages();

  ImportedBackup healed = openLocalWorkspace();
  EXPECT_TRUE(healed.healed);
  EXPECT_EQ(clientCount(*healed.db), 300);
  const QStringList unreadable = backupFolders(QStringLiteral("unreadable_"));
  ASSERT_EQ(unreadable.size(), 1);
  const QString kept = QDir(wsFile(QStringLiteral("backups"))).filePath(unreadable[0] + QStringLiteral("/local.db"));
  EXPECT_EQ(QFileInfo(kept).size(), beforeDamage.size());
  EXPECT_EQ(backupFolders(QStringLiteral("prerestore_")).size(), 1);
  EXPECT_TRUE(logLines().last().endsWith(QStringLiteral("자가복구로 열림(사용자 안내 표시)")));
  if (healed.notice) EXPECT_TRUE(healed.notice->contains(unreadable[0]));
}

TEST_F(LocalWorkspace, ASnapshotThatOpensOnlyWithItsOwnKeyIsAdopted) {
  openAndClose([](AppDatabase& db) {
    for (int i = 0; i < 50; ++i) addClient(db, QStringLiteral("c%1").arg(i));
  });
  openAndClose();  // the snapshot and its db.key copy hold the first key
  const QString firstKey = *KeyStore::readRaw(ws());
  KeyStore::write(ws(), QStringLiteral("a-different-key-that-opens-nothing"));
  // Damaged too, or the first key, still held by the snapshot, would open it
  // as it is and nothing would be healed.
  damagePages();

  ImportedBackup healed = openLocalWorkspace();
  EXPECT_TRUE(healed.healed);
  EXPECT_EQ(clientCount(*healed.db), 50);
  EXPECT_EQ(*KeyStore::readRaw(ws()), firstKey);
  bool oldKeyKept = false;
  for (const QString& f : QDir(ws()).entryList({QStringLiteral("db.key.bak-*")}, QDir::Files))
    oldKeyKept = oldKeyKept || KeyStore::readKeyFile(QDir(ws()).filePath(f)) ==
                                   QStringLiteral("a-different-key-that-opens-nothing");
  EXPECT_TRUE(oldKeyKept);
  ASSERT_TRUE(healed.notice);  // the wrong key made it a key mismatch
  EXPECT_TRUE(healed.notice->contains(QStringLiteral("backups\\unreadable_")));
}

TEST_F(LocalWorkspace, NothingToHealFromStartsAFreshWorkspaceAfterKeepingEverything) {
  openAndClose([](AppDatabase& db) {
    for (int i = 0; i < 300; ++i) addClient(db, QStringLiteral("c%1").arg(i));
  });
  QDir(wsFile(QStringLiteral("backups"))).removeRecursively();
  damagePages();

  ImportedBackup fresh = openLocalWorkspace();
  EXPECT_TRUE(fresh.healed);
  EXPECT_FALSE(fresh.notice);
  EXPECT_EQ(clientCount(*fresh.db), 0);
  EXPECT_EQ(backupFolders(QStringLiteral("unreadable_")).size(), 2);
  EXPECT_EQ(backupFolders(QStringLiteral("prerestore_")).size(), 1);
  EXPECT_EQ(backupFolders(QStringLiteral("start_")).size(), 1);
}

TEST_F(LocalWorkspace, ATruncatedDatabaseHeals) {
  openAndClose([](AppDatabase& db) {
    for (int i = 0; i < 300; ++i) addClient(db, QStringLiteral("c%1").arg(i));
  });
  openAndClose();
  std::filesystem::resize_file(toFsPath(wsFile(QStringLiteral("local.db"))), 4096 * 3 + 100);
  ImportedBackup healed = openLocalWorkspace();
  EXPECT_TRUE(healed.healed);
  EXPECT_EQ(clientCount(*healed.db), 300);
}

TEST_F(LocalWorkspace, AMissingDatabaseBesideSnapshotsIsHealedNotStartedEmpty) {
  openAndClose([](AppDatabase& db) { addClient(db, QStringLiteral("only")); });
  openAndClose();
  QFile::remove(wsFile(QStringLiteral("local.db")));
  QFile::remove(wsFile(QStringLiteral("local.db-wal")));
  QFile::remove(wsFile(QStringLiteral("local.db-shm")));

  ImportedBackup healed = openLocalWorkspace();
  EXPECT_TRUE(healed.healed);
  EXPECT_EQ(clientCount(*healed.db), 1);
}

TEST_F(LocalWorkspace, ASmallDamagedFileIsNotPreservedButStillHealed) {
  openAndClose([](AppDatabase& db) { addClient(db, QStringLiteral("x")); });
  openAndClose();
  talvoren::test::writeAll(wsFile(QStringLiteral("local.db")), QByteArray(1000, '\x01'));
  QFile::remove(wsFile(QStringLiteral("local.db-wal")));
  ImportedBackup healed = openLocalWorkspace();
  EXPECT_TRUE(healed.healed);
  EXPECT_EQ(clientCount(*healed.db), 1);
  EXPECT_TRUE(backupFolders(QStringLiteral("unreadable_")).isEmpty());
}

TEST_F(LocalWorkspace, PreservationThatCannotStartStopsBeforeAnythingChanges) {
  openAndClose([](AppDatabase& db) {
    for (int i = 0; i < 300; ++i) addClient(db, QStringLiteral("c%1").arg(i));
  });
  QDir(wsFile(QStringLiteral("backups"))).removeRecursively();
  talvoren::test::writeAll(wsFile(QStringLiteral("backups")), "not a folder");
  damagePages();
  const QByteArray damaged = talvoren::test::readAll(wsFile(QStringLiteral("local.db")));
  try {
    openLocalWorkspace();
    FAIL();
  } catch (const WorkspacePreserveFailedException& e) {
    EXPECT_TRUE(e.message.startsWith(QStringLiteral("보존 폴더를 만들 수 없음: ")));
    EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("현재 작업공간 파일을 안전하게 보존하지 못해 복구를 중단했습니다: ")));
  }
  EXPECT_EQ(talvoren::test::readAll(wsFile(QStringLiteral("local.db"))), damaged);
  EXPECT_TRUE(logLines().last().contains(QStringLiteral("🔴 자가복구 중단 — 현재 파일 보존 실패: ")));
}

// A restore swaps the key first and copies the database second; a crash in
// between leaves the old database beside the backup's key. The next open must
// bring back the state from before the restore, key included.
TEST_F(LocalWorkspace, ACrashBetweenTheKeySwapAndTheDatabaseCopyHealsBackToBeforeTheRestore) {
  openAndClose([](AppDatabase& db) {
    for (int i = 0; i < 120; ++i) addClient(db, QStringLiteral("c%1").arg(i));
  });
  const QString keyBefore = *KeyStore::readRaw(ws());
  WorkspaceBackup::copySnapshot(wsFile(QStringLiteral("local.db")), 5, QStringLiteral("prerestore"), true);
  now = now.addSecs(5);
  KeyStore::write(ws(), QStringLiteral("passphrase-that-came-with-the-backup"));

  // The database was never replaced: it opens as it is with the key it was
  // made with, which the snapshot kept, and nothing needs healing.
  ImportedBackup opened = openLocalWorkspace();
  EXPECT_FALSE(opened.healed);
  EXPECT_EQ(clientCount(*opened.db), 120);
  EXPECT_EQ(*KeyStore::readRaw(ws()), keyBefore);
}

// A run that died while it made a snapshot left the folder it was built in.
// The next start clears it, but not while the file is still held: that run
// may still be making it.
TEST_F(LocalWorkspace, FoldersOfUnfinishedSnapshotsAreClearedOnceTheWorkspaceOpens) {
  openAndClose([](AppDatabase& db) { addClient(db, QStringLiteral("a")); });
  const QString dead = QDir(wsFile(QStringLiteral("backups"))).filePath(QStringLiteral(".tmp_start_20250301_090005"));
  talvoren::test::writeAll(QDir(dead).filePath(QStringLiteral("local.db")), QByteArray(100000, '\x01'));
  const QStringList before = backupFolders(QString());

  QFile::rename(wsFile(QStringLiteral("local.db")), wsFile(QStringLiteral("held.db")));
  QDir().mkpath(wsFile(QStringLiteral("local.db")));
  EXPECT_THROW(openLocalWorkspace(), WorkspaceLockedException);
  EXPECT_TRUE(QFileInfo::exists(QDir(dead).filePath(QStringLiteral("local.db"))));

  QDir(wsFile(QStringLiteral("local.db"))).removeRecursively();
  QFile::rename(wsFile(QStringLiteral("held.db")), wsFile(QStringLiteral("local.db")));
  ImportedBackup b = openLocalWorkspace();
  EXPECT_FALSE(b.healed);
  EXPECT_EQ(clientCount(*b.db), 1);
  EXPECT_FALSE(QFileInfo::exists(dead));
  EXPECT_EQ(backupFolders(QStringLiteral("start_")).size(), 2);
  EXPECT_TRUE(logLines().last().endsWith(QStringLiteral("  중단된 스냅샷 임시 폴더 삭제: backups/.tmp_start_20250301_090005")));

  // A start with nothing left over writes nothing.
  b.db->close();
  const qsizetype lines = logLines().size();
  now = now.addSecs(10);
  openLocalWorkspace().db->close();
  EXPECT_EQ(logLines().size(), lines);
}

#ifndef Q_OS_WIN
// Everything it creates holds counselling records: no other account of the
// PC may even list it, whatever the process's umask allows.
TEST_F(LocalWorkspace, FoldersItCreatesAreOwnerOnly) {
  const mode_t oldMask = ::umask(022);
  openAndClose([](AppDatabase& db) {
    for (int i = 0; i < 300; ++i) addClient(db, QStringLiteral("c%1").arg(i));
  });
  damagePages();
  openLocalWorkspace().db->close();  // preserved, no snapshot to heal from, started fresh
  ::umask(oldMask);

  QStringList folders{AppPaths::applicationSupport(), ws(), wsFile(QStringLiteral("backups"))};
  for (const QString& name : backupFolders(QString())) folders << QDir(wsFile(QStringLiteral("backups"))).filePath(name);
  ASSERT_GE(folders.size(), 3 + 4) << "start, prerestore and two unreadable_ folders";
  for (const QString& folder : folders) {
    struct stat st {};
    ASSERT_EQ(::stat(nativePath(folder).constData(), &st), 0) << folder.toStdString();
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder.toStdString();
  }
}
#endif

// The per-user folder of a Korean account: every file call must name the
// same folder the user sees, not a mangled copy of its name.
TEST_F(LocalWorkspace, AWorkspaceUnderAHangulFolderHealsFromItsSnapshot) {
  const QString base = root.file(QStringLiteral("상담 자료"));
  AppPaths::setRoots(QDir(base).filePath(QStringLiteral("지원")), QDir(base).filePath(QStringLiteral("문서")),
                     QDir(base).filePath(QStringLiteral("임시")), QDir(base).filePath(QStringLiteral("설정")));
  ASSERT_TRUE(ws().contains(QStringLiteral("상담 자료")));
  openAndClose([](AppDatabase& db) {
    for (int i = 0; i < 300; ++i) addClient(db, QStringLiteral("c%1").arg(i));
  });
  openAndClose();  // a "start" snapshot holding the 300 clients
  const qint64 damagedSize = QFileInfo(wsFile(QStringLiteral("local.db"))).size();
  damagePages();

  ImportedBackup healed = openLocalWorkspace();
  EXPECT_TRUE(healed.healed);
  EXPECT_EQ(healed.dir, ws());
  EXPECT_EQ(clientCount(*healed.db), 300);
  const QStringList unreadable = backupFolders(QStringLiteral("unreadable_"));
  ASSERT_EQ(unreadable.size(), 1);
  EXPECT_EQ(QFileInfo(QDir(wsFile(QStringLiteral("backups"))).filePath(unreadable[0] + QStringLiteral("/local.db"))).size(),
            damagedSize);
  EXPECT_EQ(backupFolders(QStringLiteral("prerestore_")).size(), 1);
  const QStringList lines = logLines();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.last().endsWith(QStringLiteral("자가복구로 열림(사용자 안내 표시)")));
  healed.db->close();

  // Nothing was made under another spelling of the name.
  QStringList below;
  for (const auto& entry : std::filesystem::directory_iterator(toFsPath(root.path()))) below << fromFsPath(entry.path());
  EXPECT_EQ(below, QStringList{base});
}

// The code and the errno say what happened; the English text never decides
// once they are there (a full disk's "disk I/O error" is no damage).
TEST(OpenErrorClassification, CodesAndErrnosTable) {
  struct Case {
    const char* what;
    std::function<void()> raise;
    OpenErrorKind kind;
  } cases[] = {
      {"IOERR, ENOSPC", [] { throw SqlError("disk I/O error", SQLITE_IOERR, ENOSPC); }, OpenErrorKind::DiskFull},
      {"IOERR, EIO", [] { throw SqlError("disk I/O error", SQLITE_IOERR, EIO); }, OpenErrorKind::DiskFailing},
      {"IOERR, no errno", [] { throw SqlError("disk I/O error", SQLITE_IOERR); }, OpenErrorKind::DiskFailing},
      {"FULL", [] { throw SqlError("database or disk is full", SQLITE_FULL); }, OpenErrorKind::DiskFull},
      {"READONLY", [] { throw SqlError("attempt to write a readonly database", SQLITE_READONLY); },
       OpenErrorKind::NotWritable},
      {"PERM", [] { throw SqlError("access permission denied", SQLITE_PERM); }, OpenErrorKind::NotWritable},
      {"CANTOPEN, EROFS", [] { throw SqlError("unable to open database file", SQLITE_CANTOPEN, EROFS); },
       OpenErrorKind::NotWritable},
      {"CANTOPEN, EACCES", [] { throw SqlError("unable to open database file", SQLITE_CANTOPEN, EACCES); },
       OpenErrorKind::NotWritable},
      {"CANTOPEN, ENOSPC", [] { throw SqlError("unable to open database file", SQLITE_CANTOPEN, ENOSPC); },
       OpenErrorKind::DiskFull},
      {"CANTOPEN, EISDIR", [] { throw SqlError("unable to open database file", SQLITE_CANTOPEN, EISDIR); },
       OpenErrorKind::Locked},
      {"BUSY", [] { throw SqlError("database is locked", SQLITE_BUSY); }, OpenErrorKind::Locked},
      {"NOTADB", [] { throw SqlError("file is not a database", SQLITE_NOTADB); }, OpenErrorKind::KeyMismatch},
      {"CORRUPT", [] { throw SqlError("database disk image is malformed", SQLITE_CORRUPT); }, OpenErrorKind::Damage},
      {"a code over a misleading text", [] { throw SqlError("file is not a database", SQLITE_FULL); },
       OpenErrorKind::DiskFull},
      {"key write, ENOSPC",
       [] { throw FileSystemError(QStringLiteral("Cannot write the file: No space left on device"), "db.key.1.tmp", ENOSPC); },
       OpenErrorKind::DiskFull},
      {"key write, EROFS",
       [] { throw FileSystemError(QStringLiteral("Cannot create the file: Read-only file system"), "db.key.1.tmp", EROFS); },
       OpenErrorKind::NotWritable},
      {"a file check without an errno",
       [] { throw FileSystemError(QStringLiteral("db.key 검증 실패(디스크 문제 의심)"), "db.key"); },
       OpenErrorKind::Damage},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
    } catch (const std::exception& e) {
      EXPECT_EQ(classifyOpenError(e), c.kind) << c.what;
    }
  }
}

// A start on a disk that refuses (full, read-only, forbidding, failing) is
// told to the user and changes nothing; once the disk is fixed, the next
// start opens the same data without healing.
TEST_F(LocalWorkspace, ADiskThatRefusesIsReportedAndNothingIsMovedPreservedOrHealed) {
  struct Case {
    const char* what;
    bool freshWorkspace;
    int err;
    std::function<bool(const QString& ws, const QString& path)> which;
    DiskRefusal shown;
  };
  auto under = [](const QString& folder) {
    return [folder](const QString& ws, const QString& path) { return path.startsWith(QDir(ws).filePath(folder)); };
  };
  const std::vector<Case> cases = {
      {"ENOSPC at the key write", true, ENOSPC,
       [](const QString&, const QString& path) { return QFileInfo(path).fileName().startsWith(QStringLiteral("db.key")); },
       DiskRefusal::Full},
      {"ENOSPC at the open", false, ENOSPC, under(QStringLiteral("local.db")), DiskRefusal::Full},
      {"ENOSPC at the start snapshot", false, ENOSPC, under(QStringLiteral("backups")), DiskRefusal::Full},
      {"EROFS", false, EROFS, {}, DiskRefusal::NotWritable},
      {"EACCES", false, EACCES, under(QString()), DiskRefusal::NotWritable},
      {"EIO at the open", false, EIO, under(QStringLiteral("local.db")), DiskRefusal::Failing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(ws()).removeRecursively();
    int clients = 0;
    if (!c.freshWorkspace) {
      openAndClose([](AppDatabase& db) { addClient(db, QStringLiteral("kept")); });
      clients = 1;
    }
    const QStringList filesBefore = talvoren::test::filesBelow(ws());
    const std::optional<QByteArray> dbBefore =
        QFileInfo::exists(wsFile(QStringLiteral("local.db")))
            ? std::optional<QByteArray>(talvoren::test::readAll(wsFile(QStringLiteral("local.db"))))
            : std::nullopt;
    {
      talvoren::test::RefusingDisk disk;
      const QString wsDir = ws();
      disk.refuse(c.err, [wsDir, which = c.which](const QString& path) { return !which || which(wsDir, path); });
      try {
        openLocalWorkspace();
        ADD_FAILURE() << "opened on a disk that refuses";
      } catch (const WorkspaceDiskException& e) {
        EXPECT_EQ(e.refusal, c.shown);
        EXPECT_FALSE(e.message.isEmpty());
      }
      EXPECT_GT(disk.refused(), 0);
    }
    // Only the log may have gained a line.
    QStringList filesAfter = talvoren::test::filesBelow(ws());
    filesAfter.removeAll(QStringLiteral("recovery.log"));
    QStringList expectedFiles = filesBefore;
    expectedFiles.removeAll(QStringLiteral("recovery.log"));
    EXPECT_EQ(filesAfter, expectedFiles);
    if (dbBefore) EXPECT_EQ(talvoren::test::readAll(wsFile(QStringLiteral("local.db"))), *dbBefore);
    EXPECT_TRUE(backupFolders(QStringLiteral("unreadable_")).isEmpty());

    now = now.addSecs(10);
    ImportedBackup again = openLocalWorkspace();
    EXPECT_FALSE(again.healed);
    EXPECT_EQ(clientCount(*again.db), clients);
    again.db->close();
    for (const QString& line : logLines()) EXPECT_FALSE(line.contains(QStringLiteral("자가복구"))) << line.toStdString();
    now = now.addSecs(10);
  }
}

// As it was found: a client added, a start on a full disk, the space freed,
// another start. The client is still there, and nothing was "recovered".
TEST_F(LocalWorkspace, AStartOnAFullDiskLosesNothing) {
  openAndClose([](AppDatabase& db) { addClient(db, QStringLiteral("kim")); });
  {
    talvoren::test::RefusingDisk disk;
    disk.refuse(ENOSPC);
    EXPECT_THROW(openLocalWorkspace(), WorkspaceDiskException);
  }
  EXPECT_TRUE(QFileInfo::exists(wsFile(QStringLiteral("local.db"))));
  EXPECT_TRUE(QFileInfo::exists(wsFile(QStringLiteral("db.key"))));
  now = now.addSecs(10);

  ImportedBackup b = openLocalWorkspace();
  EXPECT_FALSE(b.healed);
  ASSERT_EQ(clientCount(*b.db), 1);
  EXPECT_EQ(b.db->clients().select().front().id, QStringLiteral("kim"));
  EXPECT_TRUE(backupFolders(QStringLiteral("unreadable_")).isEmpty());
}

// A file proven damaged is still never healed on a disk that refuses the
// copies that keep it: it stays as it is until there is room.
TEST_F(LocalWorkspace, ADamagedFileWhoseCopyTheDiskRefusesStaysInPlaceUntilThereIsRoom) {
  openAndClose([](AppDatabase& db) {
    for (int i = 0; i < 300; ++i) addClient(db, QStringLiteral("c%1").arg(i));
  });
  openAndClose();  // a "start" snapshot holding the 300 clients
  damagePages();
  const QByteArray damaged = talvoren::test::readAll(wsFile(QStringLiteral("local.db")));
  const QStringList foldersBefore = backupFolders(QString());
  {
    talvoren::test::RefusingDisk disk;
    const QString backups = wsFile(QStringLiteral("backups"));
    disk.refuse(ENOSPC, [backups](const QString& path) { return path.startsWith(backups); });
    try {
      openLocalWorkspace();
      FAIL() << "healed on a full disk";
    } catch (const WorkspaceDiskException& e) {
      EXPECT_EQ(e.refusal, DiskRefusal::Full);
    }
  }
  EXPECT_EQ(talvoren::test::readAll(wsFile(QStringLiteral("local.db"))), damaged);
  EXPECT_EQ(backupFolders(QString()), foldersBefore);

  ImportedBackup healed = openLocalWorkspace();
  EXPECT_TRUE(healed.healed);
  EXPECT_EQ(clientCount(*healed.db), 300);
  EXPECT_EQ(backupFolders(QStringLiteral("unreadable_")).size(), 1);
}

// Before a fresh start the files are copied aside whole; when the disk
// refuses a copy, the originals stay where they are.
TEST_F(LocalWorkspace, SettingFilesAsideRemovesNothingUntilEveryCopyIsWhole) {
  openAndClose([](AppDatabase& db) {
    for (int i = 0; i < 300; ++i) addClient(db, QStringLiteral("c%1").arg(i));
  });
  QDir(wsFile(QStringLiteral("backups"))).removeRecursively();
  damagePages();
  const QByteArray damaged = talvoren::test::readAll(wsFile(QStringLiteral("local.db")));
  const QByteArray key = talvoren::test::readAll(wsFile(QStringLiteral("db.key")));
  {
    // The preservation goes through; the second folder, made just before the
    // fresh start, gets no room for the database.
    talvoren::test::RefusingDisk disk;
    const QString second = QStringLiteral("unreadable_") + QString::number(now.toMSecsSinceEpoch() + 1);
    disk.refuse(ENOSPC, [second](const QString& path) {
      return path.contains(second) && QFileInfo(path).fileName() == QStringLiteral("local.db");
    });
    EXPECT_THROW(openLocalWorkspace(), WorkspaceDiskException);
    EXPECT_GT(disk.refused(), 0);
  }
  EXPECT_EQ(talvoren::test::readAll(wsFile(QStringLiteral("local.db"))).size(), damaged.size());
  EXPECT_EQ(talvoren::test::readAll(wsFile(QStringLiteral("db.key"))), key);
  EXPECT_EQ(backupFolders(QStringLiteral("unreadable_")).size(), 1);

  ImportedBackup fresh = openLocalWorkspace();
  EXPECT_TRUE(fresh.healed);
  EXPECT_EQ(clientCount(*fresh.db), 0);
}

// An earlier release set a healthy "local.db" aside on a full disk, and the
// next start found only an empty snapshot. A preserved copy that opens with
// its own key is a candidate too, and the one holding the newest data heals.
TEST_F(LocalWorkspace, AMissingDatabaseHealsFromTheCandidateWithTheNewestData) {
  const QDateTime earlier(QDate(2025, 2, 1), QTime(10, 0));
  const QDateTime later(QDate(2025, 2, 20), QTime(10, 0));
  auto setAside = [this](const QString& name, bool move) {
    const QString folder = QDir(wsFile(QStringLiteral("backups"))).filePath(name);
    QDir().mkpath(folder);
    for (const QString& file : {QStringLiteral("local.db"), QStringLiteral("db.key")}) {
      ASSERT_TRUE(QFile::copy(wsFile(file), QDir(folder).filePath(file)));
      if (move) QFile::remove(wsFile(file));
    }
  };
  struct Case {
    const char* what;
    std::function<void()> build;
    QStringList expected;
  };
  const std::vector<Case> cases = {
      {"the healthy file set aside beside an empty snapshot",
       [&] {
         openAndClose([&](AppDatabase& db) { addClient(db, QStringLiteral("a"), earlier); });  // its snapshot is empty
         setAside(QStringLiteral("unreadable_1740000000000"), true);
       },
       {QStringLiteral("a")}},
      {"a preserved copy newer than the snapshot with rows",
       [&] {
         openAndClose([&](AppDatabase& db) { addClient(db, QStringLiteral("a"), earlier); });
         openAndClose([&](AppDatabase& db) { addClient(db, QStringLiteral("b"), later); });  // the snapshot: "a"
         setAside(QStringLiteral("unreadable_1740000000000"), true);
       },
       {QStringLiteral("a"), QStringLiteral("b")}},
      {"a snapshot newer than the preserved copy",
       [&] {
         openAndClose([&](AppDatabase& db) { addClient(db, QStringLiteral("a"), earlier); });
         setAside(QStringLiteral("unreadable_1740000000000"), false);
         openAndClose([&](AppDatabase& db) { addClient(db, QStringLiteral("b"), later); });
         openAndClose();  // the snapshot: "a" and "b"
         QFile::remove(wsFile(QStringLiteral("local.db")));
       },
       {QStringLiteral("a"), QStringLiteral("b")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(ws()).removeRecursively();
    c.build();
    ASSERT_FALSE(QFileInfo::exists(wsFile(QStringLiteral("local.db"))));

    ImportedBackup healed = openLocalWorkspace();
    EXPECT_TRUE(healed.healed);
    QStringList ids;
    for (const Client& row : healed.db->clients().select({}, {}, QStringLiteral("id"))) ids << row.id;
    EXPECT_EQ(ids, c.expected);
    healed.db->close();
    now = now.addSecs(10);
    // The key it opened with is the workspace's now: the next start opens as ever.
    ImportedBackup next = openLocalWorkspace();
    EXPECT_FALSE(next.healed);
    EXPECT_EQ(clientCount(*next.db), c.expected.size());
    next.db->close();
    now = now.addSecs(10);
  }
}

namespace {

// How "db.key" went missing.
enum class LostKey { Removed, Emptied, ReplacedByAnother };

class LocalWorkspaceLostKey : public LocalWorkspace, public ::testing::WithParamInterface<LostKey> {};

}  // namespace

TEST_P(LocalWorkspaceLostKey, TheDatabaseOpensWithAKeyTheWorkspaceStillHoldsAndNothingIsHealed) {
  for (const char* id : {"a", "b", "c"})
    openAndClose([id](AppDatabase& db) { addClient(db, QString::fromLatin1(id)); });
  const QString key = *KeyStore::readRaw(ws());
  switch (GetParam()) {
    case LostKey::Removed: ASSERT_TRUE(QFile::remove(wsFile(QStringLiteral("db.key")))); break;
    case LostKey::Emptied: talvoren::test::writeAll(wsFile(QStringLiteral("db.key")), " \n"); break;
    case LostKey::ReplacedByAnother: KeyStore::write(ws(), QStringLiteral("a-key-that-opens-nothing")); break;
  }

  ImportedBackup b = openLocalWorkspace();
  EXPECT_FALSE(b.healed);
  EXPECT_FALSE(b.notice);
  // The clients of the last start too: no older snapshot took the database's place.
  EXPECT_EQ(clientCount(*b.db), 3);
  EXPECT_TRUE(backupFolders(QStringLiteral("unreadable_")).isEmpty());
  EXPECT_TRUE(backupFolders(QStringLiteral("prerestore_")).isEmpty());
  EXPECT_EQ(KeyStore::readKeyFile(wsFile(QStringLiteral("db.key"))), key);
  b.db->close();

  // The key is stored again: the next start opens at once.
  const int logged = logLines().size();
  ImportedBackup again = openLocalWorkspace();
  EXPECT_FALSE(again.healed);
  EXPECT_EQ(clientCount(*again.db), 3);
  EXPECT_EQ(logLines().size(), logged);
}

INSTANTIATE_TEST_SUITE_P(HowTheKeyWentMissing, LocalWorkspaceLostKey,
                         ::testing::Values(LostKey::Removed, LostKey::Emptied, LostKey::ReplacedByAnother));

TEST_F(LocalWorkspace, ADatabaseNoKeyOpensIsHealedWithoutAKeyBeingMadeForIt) {
  openAndClose([](AppDatabase& db) {
    for (int i = 0; i < 50; ++i) addClient(db, QStringLiteral("c%1").arg(i));
  });
  openAndClose();
  const QString key = *KeyStore::readRaw(ws());
  ASSERT_TRUE(QFile::remove(wsFile(QStringLiteral("db.key"))));
  damagePages();

  ImportedBackup healed = openLocalWorkspace();
  EXPECT_TRUE(healed.healed);
  EXPECT_EQ(clientCount(*healed.db), 50);
  // The snapshot's own key took the place of the lost one; no other was made.
  EXPECT_EQ(KeyStore::readKeyFile(wsFile(QStringLiteral("db.key"))), key);
  EXPECT_TRUE(QDir(ws()).entryList({QStringLiteral("db.key.bak-*")}, QDir::Files).isEmpty());
}
