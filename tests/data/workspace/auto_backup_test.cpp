#include "data/workspace/auto_backup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/clock.h"
#include "core/zip_archive.h"
#include "db/database.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"
#include "support/office_tools.h"
#include "support/phone_backup_builder.h"
#include "support/test_support.h"

using namespace talvoren;
using talvoren::test::TempDir;

namespace {

const QString kPass = QStringLiteral("workspace-pass-Hk2uQ9zLm4Xw7Rb1");
const QDateTime kNow(QDate(2025, 3, 1), QTime(9, 15, 2, 42));

class AutoBackupRun : public ::testing::Test {
 protected:
  void SetUp() override {
    AppPaths::setRoots(dir.file("support"), dir.file("documents"), dir.file("tmp"));
    QDir().mkpath(dir.file("tmp"));
    Clock::setNow([this] { return now; });
    QDir().mkpath(workspace());
  }
  void TearDown() override {
    if (db) db->close();
    Clock::reset();
    AppPaths::resetRoots();
  }

  QString workspace() const { return dir.file("support/workspace"); }
  QString folder() const { return dir.file("documents/Talvoren Backups"); }
  QString todays() const { return folder() + "/auto_20250301.zip"; }

  // A live workspace database with one client still only in the write-ahead log.
  void openWorkspace() {
    db = AppDatabase::openAt(workspace() + "/local.db", kPass);
    db->clients().insertRow(test::phoneClient("c1", "김하늘"));
    ASSERT_TRUE(db->checkpointTruncate());
    db->clients().insertRow(test::phoneClient("c2", "이바다"));
    ASSERT_GT(QFileInfo(workspace() + "/local.db-wal").size(), 0);
  }

  QStringList folderEntries() const {
    QStringList names = QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    return names;
  }

  TempDir dir;
  QDateTime now = kNow;
  std::shared_ptr<AppDatabase> db;
};

TEST_F(AutoBackupRun, WritesTodaysZipWithTheWholeDatabaseAndItsManifest) {
  openWorkspace();
  AutoBackup::runIfDue(db, workspace());

  EXPECT_EQ(folderEntries(), QStringList({"auto_20250301.zip"}));
  ZipReader zip(todays());
  ASSERT_EQ(zip.entries().size(), 2u);
  EXPECT_EQ(zip.entries()[0].name, "local.db");
  EXPECT_EQ(zip.entries()[0].method, 0);  // stored: the database is encrypted and does not compress
  EXPECT_EQ(zip.entries()[1].name, "manifest.json");
  EXPECT_EQ(zip.entries()[1].method, 8);
  EXPECT_EQ(QString::fromUtf8(zip.read(zip.entries()[1], 1 << 16)),
            QStringLiteral("{\"app\":\"casewick\",\"type\":\"auto_backup\",\"createdAt\":\"2025-03-01T09:15:02.042\","
                           "\"note\":\"복원: 설정 → 파일에서 복원. 같은 PC의 db.key로 열립니다(키 미포함).\"}"));

  // The copy alone holds the row that was only in the log when the run began.
  zip.extractEntry(zip.entries()[0], dir.file("copy.db"));
  auto copy = AppDatabase::openAt(dir.file("copy.db"), kPass);
  EXPECT_EQ(copy->clients().select().size(), 2u);
  copy->close();
  // The live database goes on working.
  db->clients().insertRow(test::phoneClient("c3", "박구름"));
  EXPECT_EQ(db->clients().select().size(), 3u);
  EXPECT_TRUE(QDir(dir.file("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

#ifndef Q_OS_WIN
// The documents folder is often open to other users, and the archive holds
// the whole database: it is owner-only under the usual umask, and never
// readable while it is written. The archive checks out with another zip
// tool; our restore reads it (AnAutomaticBackupRestoresWithThisPcsKeyAndNeedsOne).
TEST_F(AutoBackupRun, TheArchiveIsOwnerOnlyFromItsFirstByte) {
  test::ScopedUmask usualUmask;
  openWorkspace();
  QDir().mkpath(folder());
  QStringList seenWhileWriting;
  std::atomic<bool> writing{true};
  std::thread watcher([&] {
    while (writing) {
      for (const QString& open : test::openToOthers(folder()))
        if (open.startsWith("auto_")) seenWhileWriting << open;
      std::this_thread::yield();
    }
  });
  AutoBackup::runIfDue(db, workspace());
  writing = false;
  watcher.join();

  ASSERT_TRUE(QFileInfo::exists(todays()));
  EXPECT_EQ(test::modeOf(todays()), 0600);
  seenWhileWriting.removeDuplicates();
  EXPECT_EQ(seenWhileWriting.join(u'\n').toStdString(), "");
  const test::ToolRun check = test::runTool("unzip", {"-t", todays()});
  EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
}
#endif

TEST_F(AutoBackupRun, DoesNothingOnceTodaysFileExists) {
  openWorkspace();
  QDir().mkpath(folder());
  for (int day = 1; day <= 95; ++day)
    test::writeAll(folder() + QStringLiteral("/auto_2024%1.zip").arg(1000 + day), "old");
  test::writeAll(todays(), "today's");
  const QStringList before = folderEntries();

  AutoBackup::runIfDue(db, workspace());

  EXPECT_EQ(folderEntries(), before);
  EXPECT_EQ(test::readAll(todays()), "today's");
}

TEST_F(AutoBackupRun, KeepsTheNewest90AndTouchesNoOtherFile) {
  openWorkspace();
  QDir().mkpath(folder());
  QStringList dated;
  for (int i = 0; i < 95; ++i) {
    const QString name = "auto_" + QDate(2024, 11, 1).addDays(i).toString("yyyyMMdd") + ".zip";
    test::writeAll(folder() + "/" + name, "old");
    dated << name;
  }
  const QStringList others = {"auto_2024.zip", "auto_20240101.zip.partial", "Auto_20200101.zip", "auto_20200101.ZIP",
                              "auto_2020010x.zip", "auto_202001011.zip", "notes.txt", "xauto_20200101.zip"};
  for (const QString& name : others) test::writeAll(folder() + "/" + name, "keep me");
  QDir().mkpath(folder() + "/auto_20000101.zip");  // a folder of that name is no backup file

  now = QDateTime(QDate(2025, 3, 1), QTime(0, 0, 1));
  AutoBackup::runIfDue(db, workspace());

  QStringList expected = dated.mid(6);  // the six oldest go; the new file makes 90
  expected << "auto_20250301.zip";
  expected << others << "auto_20000101.zip";
  expected.sort();
  EXPECT_EQ(folderEntries(), expected);
  for (const QString& name : others) EXPECT_EQ(test::readAll(folder() + "/" + name), "keep me");
}

TEST_F(AutoBackupRun, AWorkspaceWithoutDatabaseWritesNothing) {
  db = AppDatabase::openAt(workspace() + "/local.db", kPass);  // not opened yet: no file
  AutoBackup::runIfDue(db, workspace());
  EXPECT_FALSE(QFileInfo::exists(todays()));
  EXPECT_FALSE(QFileInfo::exists(workspace() + "/local.db"));
}

TEST_F(AutoBackupRun, NeverFailsAndLeavesNoFileWhenItCannotWrite) {
  openWorkspace();
  db->close();  // the checkpoint fails
  EXPECT_NO_THROW(AutoBackup::runIfDue(db, workspace()));
  EXPECT_NO_THROW(AutoBackup::runIfDue(nullptr, workspace()));
  EXPECT_TRUE(folderEntries().isEmpty());

  // The backup folder cannot be made: its parent is a file.
  db = AppDatabase::openAt(workspace() + "/local.db", kPass);
  AppPaths::setRoots(dir.file("support"), dir.file("documents_file"), dir.file("tmp"));
  test::writeAll(dir.file("documents_file"), "a file");
  EXPECT_NO_THROW(AutoBackup::runIfDue(db, workspace()));
  EXPECT_TRUE(QFileInfo(dir.file("documents_file")).isFile());

  // A later call succeeds.
  AppPaths::setRoots(dir.file("support"), dir.file("documents"), dir.file("tmp"));
  AutoBackup::runIfDue(db, workspace());
  EXPECT_EQ(folderEntries(), QStringList({"auto_20250301.zip"}));
}

TEST_F(AutoBackupRun, ASecondCallWhileOneRunsReturnsAtOnce) {
  openWorkspace();
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  int clockReads = 0;
  Clock::setNow([&] {
    std::unique_lock lock(m);
    ++clockReads;
    if (clockReads == 1) {
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    return kNow;
  });

  std::thread first([&] { AutoBackup::runIfDue(db, workspace()); });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  AutoBackup::runIfDue(db, workspace());  // returns without reading the clock or writing
  {
    std::unique_lock lock(m);
    EXPECT_EQ(clockReads, 1);
    release = true;
    cv.notify_all();
  }
  first.join();
  EXPECT_EQ(folderEntries(), QStringList({"auto_20250301.zip"}));

  // Once the run has ended, the next call runs again.
  Clock::setNow([] { return kNow.addDays(1); });
  AutoBackup::runIfDue(db, workspace());
  EXPECT_EQ(folderEntries(), QStringList({"auto_20250301.zip", "auto_20250302.zip"}));
}

TEST_F(AutoBackupRun, FolderPathIsMadeUnderTheDocumentsFolder) {
  EXPECT_FALSE(QFileInfo::exists(folder()));
  EXPECT_EQ(AutoBackup::folderPath(), folder());
  EXPECT_TRUE(QFileInfo(folder()).isDir());
}

TEST_F(AutoBackupRun, WhatKilledRunsLeftIsClearedAndNeverCountedAsABackup) {
  openWorkspace();
  QDir().mkpath(folder());
  QStringList dated;
  for (int i = 0; i < 89; ++i) {
    const QString name = "auto_" + QDate(2024, 11, 1).addDays(i).toString("yyyyMMdd") + ".zip";
    test::writeAll(folder() + "/" + name, "old");
    dated << name;
  }
  // Cut off while writing: today's and earlier days' ".part" files, and
  // libzip's own half-written file from inside a commit.
  const QStringList leftovers = {"auto_20250301.zip.part", "auto_20250220.zip.part", "auto_20250221.zip.part.Xy12Ab"};
  for (const QString& name : leftovers) test::writeAll(folder() + "/" + name, "half");
  // Staging copies in the temporary folder: one hours old, one that may be
  // another instance's run going on now; other programs' folders stay.
  const QString tmp = dir.file("tmp");
  for (const char* name : {"talvoren_auto_Old123", "talvoren_auto_New456", "other_Old789"})
    test::writeAll(tmp + "/" + name + "/local.db", "copy");
  for (const char* name : {"talvoren_auto_Old123", "other_Old789"})
    std::filesystem::last_write_time(toFsPath(tmp + "/" + name),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(7));

  AutoBackup::runIfDue(db, workspace());

  // 89 old ones and today's make 90: the leftovers were not counted, so
  // nothing was pruned.
  QStringList expected = dated;
  expected << "auto_20250301.zip";
  EXPECT_EQ(folderEntries(), expected);
  ZipReader zip(todays());
  EXPECT_EQ(zip.entries().size(), 2u);
  EXPECT_EQ(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
            QStringList({"other_Old789", "talvoren_auto_New456"}));
}

}  // namespace
