#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/test_support.h"

using namespace talvoren;
using talvoren::test::readAll;
using talvoren::test::TempDir;
using talvoren::test::writeAll;

namespace {

QStringList entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace

TEST(AtomicFileWrite, ReplacesTheTargetAndLeavesNoTransientFile) {
  TempDir dir;
  const QString target = dir.file(QStringLiteral("prefs.json"));
  writeAll(target, "old contents that are longer than the new ones");
  writeAll(target + QStringLiteral(".tmp"), "leftover of an interrupted write");

  writeFileAtomic(target, "new");

  EXPECT_EQ(readAll(target), QByteArray("new"));
  EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("prefs.json")});
}

TEST(AtomicFileWrite, FailureLeavesTheTargetAsItWas) {
  TempDir dir;
  const QString target = dir.file(QStringLiteral("prefs.json"));
  writeAll(target, "kept");
  // A folder in the transient file's place makes the write fail.
  writeAll(target + QStringLiteral(".tmp/blocker"), "x");

  EXPECT_THROW(writeFileAtomic(target, "lost"), FileSystemError);
  EXPECT_EQ(readAll(target), QByteArray("kept"));

  EXPECT_THROW(writeFileAtomic(dir.file(QStringLiteral("missing/folder/file")), "x"), FileSystemError);
}

TEST(AtomicFileCopy, CopiesThroughATransientName) {
  TempDir dir;
  const QByteArray bytes(300000, 'q');
  writeAll(dir.file(QStringLiteral("src.db")), bytes);
  writeAll(dir.file(QStringLiteral("out/dst.db")), "older");

  EXPECT_EQ(copyFileAtomic(dir.file(QStringLiteral("src.db")), dir.file(QStringLiteral("out/dst.db")),
                           QStringLiteral(".part"), bytes.size()),
            bytes.size());

  EXPECT_EQ(readAll(dir.file(QStringLiteral("out/dst.db"))), bytes);
  EXPECT_EQ(entries(dir.file(QStringLiteral("out"))), QStringList{QStringLiteral("dst.db")});
}

TEST(AtomicFileCopy, SizeMismatchKeepsTheTarget) {
  TempDir dir;
  writeAll(dir.file(QStringLiteral("src.db")), "12345");
  writeAll(dir.file(QStringLiteral("dst.db")), "older");

  EXPECT_THROW(copyFileAtomic(dir.file(QStringLiteral("src.db")), dir.file(QStringLiteral("dst.db")),
                              QStringLiteral(".part"), 6),
               FileSystemError);

  EXPECT_EQ(readAll(dir.file(QStringLiteral("dst.db"))), QByteArray("older"));
  EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("dst.db.part"))));
}

#ifndef Q_OS_WIN
TEST(AtomicFileCopy, NeverWritesThroughALinkInTheTransientPlace) {
  TempDir dir;
  const QString outside = dir.file(QStringLiteral("outside.txt"));
  writeAll(outside, "not yours");
  writeAll(dir.file(QStringLiteral("src.db")), "payload");
  ASSERT_TRUE(QFile::link(outside, dir.file(QStringLiteral("dst.db.part"))));

  copyFileAtomic(dir.file(QStringLiteral("src.db")), dir.file(QStringLiteral("dst.db")));

  EXPECT_EQ(readAll(outside), QByteArray("not yours"));
  EXPECT_EQ(readAll(dir.file(QStringLiteral("dst.db"))), QByteArray("payload"));
  EXPECT_FALSE(QFileInfo(dir.file(QStringLiteral("dst.db"))).isSymLink());
}

TEST(AtomicFileWrite, ExclusiveWriteRefusesAnExistingNameOrLink) {
  TempDir dir;
  const QString outside = dir.file(QStringLiteral("outside.txt"));
  writeAll(outside, "not yours");
  ASSERT_TRUE(QFile::link(outside, dir.file(QStringLiteral("link"))));
  writeAll(dir.file(QStringLiteral("taken")), "first");

  EXPECT_THROW(writeFileSynced(dir.file(QStringLiteral("link")), "second", true), FileSystemError);
  EXPECT_THROW(writeFileSynced(dir.file(QStringLiteral("taken")), "second", true), FileSystemError);

  EXPECT_EQ(readAll(outside), QByteArray("not yours"));
  EXPECT_EQ(readAll(dir.file(QStringLiteral("taken"))), QByteArray("first"));
}
#endif
