// A run killed while it makes a snapshot: the next start must neither list
// nor count what it left, nor keep its space.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/clock.h"
#include "data/workspace/key_store.h"
#include "data/workspace/local_workspace.h"
#include "data/workspace/workspace_archive.h"
#include "data/workspace/workspace_backup.h"
#include "platform/app_paths.h"
#include "support/test_support.h"

using namespace talvoren;
using talvoren::test::TempDir;

namespace {

const char* const kChildDb = "TALVOREN_SNAPSHOT_CHILD_DB";
const char* const kChildHold = "TALVOREN_SNAPSHOT_CHILD_HOLD";
constexpr int kDatabaseMiB = 128;  // copying takes a good fraction of a second even on a fast disk

QDateTime at(int h, int mi, int s) { return QDateTime(QDate(2025, 3, 1), QTime(h, mi, s)); }

// Where the child is killed.
struct KillMoment {
  const char* name;
  // false: while the database's bytes are being copied; true: once the copy
  // is whole but before the folder takes its snapshot name.
  bool afterTheCopy;
};

void PrintTo(const KillMoment& moment, std::ostream* os) { *os << moment.name; }

class InterruptedSnapshot : public ::testing::TestWithParam<KillMoment> {
 protected:
  void SetUp() override {
    talvoren::test::pointFoldersAt(root, QStringLiteral("docs"));
    Clock::setNow([this] { return now; });
    Clock::setSleep([](int) {});
  }
  void TearDown() override {
    if (child.state() != QProcess::NotRunning) {
      child.kill();
      child.waitForFinished();
    }
    Clock::reset();
    AppPaths::resetRoots();
  }

  QString ws() const { return localWorkspaceDir(); }
  QString wsFile(const QString& name) const { return QDir(ws()).filePath(name); }
  QString backups() const { return wsFile(QStringLiteral("backups")); }
  // Every entry of "backups", hidden ones too.
  QStringList backupEntries() const {
    return QDir(backups()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
  }
  QStringList listedNames() const {
    QStringList names;
    for (const SnapshotInfo& s : WorkspaceArchive::listSnapshots(ws())) names << QFileInfo(s.dir).fileName();
    names.sort();
    return names;
  }
  // The folder the child's snapshot is being made in, whatever its name: the
  // one entry of "backups" that is not among `known`.
  QString newFolder(const QStringList& known) const {
    for (const QString& name : backupEntries())
      if (!known.contains(name)) return QDir(backups()).filePath(name);
    return {};
  }
  // The size of the largest file in `folder`, -1 when it holds none yet.
  static qint64 copiedSoFar(const QString& folder) {
    qint64 largest = -1;
    for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) largest = std::max(largest, fi.size());
    return largest;
  }

  // Twelve "start" snapshots of a small workspace, then the database grows
  // far beyond them.
  void prepareWorkspace() {
    for (int i = 0; i < 12; ++i) {
      ImportedBackup b = openLocalWorkspace();
      if (i == 0)
        b.db->clients().insert(ClientsCompanion::insert(QStringLiteral("a"), QStringLiteral("내담자"), now));
      b.db->close();
      now = now.addSecs(10);
    }
    auto db = AppDatabase::openAt(wsFile(QStringLiteral("local.db")), *KeyStore::readRaw(ws()));
    db->execute(QStringLiteral("CREATE TABLE filler(b BLOB);"));
    db->execute(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                               "INSERT INTO filler SELECT randomblob(1048576) FROM n;"),
                {SqlValue(qint64(kDatabaseMiB))});
    db->close();
  }

  // Starts this test binary again, running only the snapshot below.
  void startChild(const QString& holdMarker) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildDb), wsFile(QStringLiteral("local.db")));
    if (!holdMarker.isEmpty()) env.insert(QString::fromLatin1(kChildHold), holdMarker);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=InterruptedSnapshotChild.DISABLED_TakesOneSnapshot"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForStarted(30000)) << child.errorString().toStdString();
  }

  TempDir root;
  QDateTime now = at(9, 0, 0);
  QProcess child;
};

}  // namespace

// Only ever run as the child of the test below, which names the database.
TEST(InterruptedSnapshotChild, DISABLED_TakesOneSnapshot) {
  const QString db = qEnvironmentVariable(kChildDb);
  if (db.isEmpty()) return;
  const QString marker = qEnvironmentVariable(kChildHold);
  if (!marker.isEmpty()) {
    WorkspaceBackup::setCopyHookForTesting([marker](const QString&) {
      QFile f(marker);
      if (f.open(QIODevice::WriteOnly)) f.close();
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    });
  }
  WorkspaceBackup::copySnapshot(db, 12, QStringLiteral("start"), true);
}

TEST_P(InterruptedSnapshot, TheNextStartSeesOnlyWholeSnapshotsAndClearsTheRest) {
  prepareWorkspace();
  const QStringList seeds = listedNames();
  ASSERT_EQ(seeds.size(), 12);
  const qint64 dbSize = QFileInfo(wsFile(QStringLiteral("local.db"))).size();
  ASSERT_GT(dbSize, qint64(kDatabaseMiB) * 1048576);

  const QString marker = root.file(QStringLiteral("copied"));
  startChild(GetParam().afterTheCopy ? marker : QString());
  if (HasFatalFailure()) return;

  // Kill as soon as the moment comes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool killed = false;
  while (!killed && std::chrono::steady_clock::now() < deadline) {
    if (GetParam().afterTheCopy) {
      killed = QFileInfo::exists(marker);
    } else {
      const QString folder = newFolder(seeds);
      killed = !folder.isEmpty() && copiedSoFar(folder) >= 0 && copiedSoFar(folder) < dbSize;
    }
    if (killed)
      child.kill();
    else if (child.waitForFinished(1))
      break;  // it ran to its end
  }
  ASSERT_TRUE(killed) << "the snapshot never reached the moment to kill it; child said:\n"
                      << child.readAll().toStdString();
  ASSERT_TRUE(child.waitForFinished(30000));
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

  // What the dead run left.
  const QString dead = newFolder(seeds);
  ASSERT_FALSE(dead.isEmpty());
  if (!GetParam().afterTheCopy) EXPECT_LT(copiedSoFar(dead), dbSize) << "killed mid-copy";
  EXPECT_EQ(listedNames(), seeds) << "a snapshot not yet whole was listed";

  now = at(9, 30, 0);
  ImportedBackup reopened = openLocalWorkspace();
  EXPECT_FALSE(reopened.healed);
  EXPECT_EQ(reopened.db->clients().select().size(), 1u);
  reopened.db->close();

  for (const QString& name : backupEntries()) EXPECT_FALSE(name.startsWith(u'.')) << name.toStdString();
  QStringList expected = seeds.mid(1);
  expected << QStringLiteral("start_20250301_093000");
  EXPECT_EQ(listedNames(), expected) << "only the oldest seed makes room for the new snapshot";
  for (const SnapshotInfo& s : WorkspaceArchive::listSnapshots(ws())) {
    SCOPED_TRACE(s.dir.toStdString());
    EXPECT_EQ(s.tag, QStringLiteral("start"));
    EXPECT_EQ(QDir(s.dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral("db.key"), QStringLiteral("local.db")}));
  }
  EXPECT_EQ(QFileInfo(QDir(backups()).filePath(QStringLiteral("start_20250301_093000/local.db"))).size(), dbSize);

  QFile log(wsFile(QStringLiteral("recovery.log")));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(log.readAll())
                  .contains(QStringLiteral("중단된 스냅샷 임시 폴더 삭제: backups/") + QFileInfo(dead).fileName()));
}

INSTANTIATE_TEST_SUITE_P(KillMoments, InterruptedSnapshot,
                         ::testing::Values(KillMoment{"WhileCopying", false}, KillMoment{"BeforeTheRename", true}),
                         [](const ::testing::TestParamInfo<KillMoment>& info) { return std::string(info.param.name); });
