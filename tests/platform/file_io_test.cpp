/*
 * Tests the platform file helpers: atomic writes and copies that go through a transient name
 * before taking the target's name, exclusive and synced writes, path conversions for non-ASCII
 * names, batch syncing with per-file errors, owner-only modes on created files and folders,
 * tightening of an existing tree, and opens that refuse symbolic links. Failures surface as
 * FileSystemError, whose path() and systemError() identify the file and the errno. The POSIX-only
 * parts sit under Q_OS_WIN guards. OwnerOnlyFiles holds a test::ScopedUmask for the life of each
 * of its tests.
 */
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/sync_together.h"
#include "support/test_support.h"

using namespace talvoren;
using talvoren::test::readAll;
using talvoren::test::TempDir;
using talvoren::test::writeAll;

namespace {

// Lists every entry, hidden and system ones included, sorted by name, so a leftover transient or
// dot file shows up in a comparison.
QStringList entries(const QString& dir) {
  return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace

TEST(AtomicFileWrite, ReplacesTheTargetAndLeavesNoTransientFile) {
  TempDir dir;
  const QString target = dir.file(QStringLiteral("prefs.json"));
  // The old contents are longer than the new, so a write that did not truncate would leave a tail
  // behind.
  writeAll(target, "old contents that are longer than the new ones");
  // A stale .tmp from an interrupted write sits where the transient file goes; it must be
  // overwritten and then gone after the rename.
  writeAll(target + QStringLiteral(".tmp"), "leftover of an interrupted write");

  writeFileAtomic(target, "new");

  EXPECT_EQ(readAll(target), QByteArray("new"));
  // Only the target remains: no .tmp and no other helper file.
  EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("prefs.json")});
}

TEST(AtomicFileWrite, FailureLeavesTheTargetAsItWas) {
  TempDir dir;
  const QString target = dir.file(QStringLiteral("prefs.json"));
  writeAll(target, "kept");
  // A folder in the transient file's place makes the write fail.
  writeAll(target + QStringLiteral(".tmp/blocker"), "x");

  // The transient file cannot be made, so the call throws before the target is touched, and the
  // target keeps its contents.
  EXPECT_THROW(writeFileAtomic(target, "lost"), FileSystemError);
  EXPECT_EQ(readAll(target), QByteArray("kept"));

  // A missing parent folder is not made by writeFileAtomic; the write throws instead.
  EXPECT_THROW(writeFileAtomic(dir.file(QStringLiteral("missing/folder/file")), "x"), FileSystemError);
}

TEST(AtomicFileWrite, AChosenPlaceKeepsTheUsersOtherFilesAndTakesTwoWritesInTurn) {
  TempDir dir;
  const QString target = dir.file(QStringLiteral("report.pdf"));
  writeAll(target, "the old report");
  // Someone's own file that happens to carry the fixed transient names.
  writeAll(target + QStringLiteral(".tmp"), "the user's own file");
  // writeChosenFileAtomic writes into a place the user picked, so it must neither reuse nor remove
  // files already named .tmp or .part there.
  writeAll(target + QStringLiteral(".part"), "another of the user's files");

  // Two writes in a row must both succeed; the second replaces the first and neither leaves a
  // transient file.
  writeChosenFileAtomic(target, "first");
  writeChosenFileAtomic(target, "second");

  EXPECT_EQ(readAll(target), QByteArray("second"));
  EXPECT_EQ(readAll(target + QStringLiteral(".tmp")), QByteArray("the user's own file"));
  EXPECT_EQ(readAll(target + QStringLiteral(".part")), QByteArray("another of the user's files"));
  // Exactly the target and the two user files, so no transient name was left behind.
  EXPECT_EQ(entries(dir.path()).size(), 3);

  // A place that cannot be written fails and leaves nothing new behind.
  writeAll(dir.file(QStringLiteral("plain")), "a file, not a folder");
  EXPECT_THROW(writeChosenFileAtomic(dir.file(QStringLiteral("plain/report.pdf")), "x"), FileSystemError);
  // Four entries: the three before plus plain itself; the failed write added nothing next to
  // plain.
  EXPECT_EQ(entries(dir.path()).size(), 4);
}

TEST(AtomicFileCopy, CopiesThroughATransientName) {
  TempDir dir;
  // A sizeable payload checks the returned byte count and the full contents, not just a short
  // write.
  const QByteArray bytes(300000, 'q');
  writeAll(dir.file(QStringLiteral("src.db")), bytes);
  writeAll(dir.file(QStringLiteral("out/dst.db")), "older");

  // The last two arguments are the transient suffix and the size the source must have; the return
  // value is the number of bytes copied.
  EXPECT_EQ(copyFileAtomic(dir.file(QStringLiteral("src.db")), dir.file(QStringLiteral("out/dst.db")),
                           QStringLiteral(".part"), bytes.size()),
            bytes.size());

  EXPECT_EQ(readAll(dir.file(QStringLiteral("out/dst.db"))), bytes);
  // The destination folder holds only dst.db, so dst.db.part was renamed away.
  EXPECT_EQ(entries(dir.file(QStringLiteral("out"))), QStringList{QStringLiteral("dst.db")});
}

TEST(AtomicFileCopy, SizeMismatchKeepsTheTarget) {
  TempDir dir;
  writeAll(dir.file(QStringLiteral("src.db")), "12345");
  writeAll(dir.file(QStringLiteral("dst.db")), "older");

  // The source has 5 bytes but 6 are expected: the copy throws, dst.db keeps older, and no
  // dst.db.part is left.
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
  // A symlink sits at dst.db.part; writing through it would change outside.txt.
  ASSERT_TRUE(QFile::link(outside, dir.file(QStringLiteral("dst.db.part"))));

  copyFileAtomic(dir.file(QStringLiteral("src.db")), dir.file(QStringLiteral("dst.db")));

  EXPECT_EQ(readAll(outside), QByteArray("not yours"));
  EXPECT_EQ(readAll(dir.file(QStringLiteral("dst.db"))), QByteArray("payload"));
  // The result is a regular file, so the link was neither written through nor renamed into place.
  EXPECT_FALSE(QFileInfo(dir.file(QStringLiteral("dst.db"))).isSymLink());
}

TEST(AtomicFileWrite, ExclusiveWriteRefusesAnExistingNameOrLink) {
  TempDir dir;
  const QString outside = dir.file(QStringLiteral("outside.txt"));
  writeAll(outside, "not yours");
  ASSERT_TRUE(QFile::link(outside, dir.file(QStringLiteral("link"))));
  writeAll(dir.file(QStringLiteral("taken")), "first");

  // The third argument asks for exclusive creation: an existing symlink and an existing regular
  // file both make the write throw.
  EXPECT_THROW(writeFileSynced(dir.file(QStringLiteral("link")), "second", true), FileSystemError);
  EXPECT_THROW(writeFileSynced(dir.file(QStringLiteral("taken")), "second", true), FileSystemError);

  // Neither the link's target nor the taken file changes.
  EXPECT_EQ(readAll(outside), QByteArray("not yours"));
  EXPECT_EQ(readAll(dir.file(QStringLiteral("taken"))), QByteArray("first"));
}
#endif

// ---------------------------------------------------------------------------
// Paths that are not ASCII

TEST(FilePaths, HangulPathsSurviveEveryConversionAndACopy) {
  TempDir dir;
  // Hangul folder names with spaces check that every conversion keeps the full text.
  const QString folder = dir.file(QStringLiteral("상담 기록/내담자 김하늘"));
  const QString source = folder + QStringLiteral("/원본.db");
  writeAll(source, "기록 내용");

  // toFsPath and fromFsPath convert to and from std::filesystem paths, and nativePath gives the
  // bytes QFile::decodeName reverses; each must round-trip the same QString.
  EXPECT_EQ(fromFsPath(toFsPath(source)), source);
  EXPECT_TRUE(std::filesystem::is_regular_file(toFsPath(source)));
  EXPECT_EQ(QFile::decodeName(nativePath(source)), source);

  const QString copy = folder + QStringLiteral("/사본/복사본.db");
  // The copy's parent folder is made first with makePrivateDirs.
  makePrivateDirs(QFileInfo(copy).absolutePath());
  // The returned count is the UTF-8 byte length, not the character count: four Hangul syllables of
  // three bytes each plus a space give 13.
  EXPECT_EQ(copyFileAtomic(source, copy), QByteArray("기록 내용").size());
  EXPECT_EQ(readAll(copy), QByteArray("기록 내용"));
  // Only the copy is listed, so no transient name survives in a non-ASCII folder.
  EXPECT_EQ(entries(QFileInfo(copy).absolutePath()), QStringList{QStringLiteral("복사본.db")});

  writeFileAtomic(folder + QStringLiteral("/설정.json"), "{}");
  EXPECT_EQ(readAll(folder + QStringLiteral("/설정.json")), QByteArray("{}"));
}

TEST(SyncTogether, SyncsEveryFileAndRaisesTheFirstThatCouldNotBeSynced) {
  TempDir dir;
  QStringList files;
  // Nine files of 0, 1000, up to 8000 bytes, the first of them empty, are written before the batch
  // sync.
  for (int i = 0; i < 9; ++i) {
    files << dir.file(QStringLiteral("f%1").arg(i));
    writeFileBytes(files.back(), QByteArray(1000 * i, 'a'));
  }
  syncTogether(files, {dir.path(), dir.file(QStringLiteral("no folder"))});  // a folder that cannot be synced is passed over
  // The last file reads back at its full 8000 bytes after syncing.
  EXPECT_EQ(readAll(files[8]), QByteArray(8000, 'a'));
  // Empty file and folder lists are no error.
  syncTogether({}, {});

  QStringList withGaps = files;
  // Inserting at 3 and then 7 puts two missing names among the files; the error must carry the
  // path of gone 1, the first of them in list order.
  withGaps.insert(3, dir.file(QStringLiteral("gone 1")));
  withGaps.insert(7, dir.file(QStringLiteral("gone 2")));
  try {
    syncTogether(withGaps);
    ADD_FAILURE() << "no error";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.path(), dir.file(QStringLiteral("gone 1")));
  }
}

TEST(SyncTogether, ABatchIsSyncedWithItsDiskOnlyWhenEveryPathIsOnItAndAFileThatFailsIsNamed) {
  TempDir dir;
  const QStringList files = {dir.file(QStringLiteral("a")), dir.file(QStringLiteral("b"))};
  for (const QString& f : files) writeFileBytes(f, "x");
  syncBatchTogether(files, {dir.path()});
#ifdef Q_OS_LINUX
  // syncFileSystemOf returns true when every file and folder lies on one file system it can sync;
  // here all are inside the temporary folder.
  EXPECT_TRUE(syncFileSystemOf(files, {dir.path()}));
  // A file of another file system would not be written by syncing this one.
  EXPECT_FALSE(syncFileSystemOf({files[0], QStringLiteral("/proc/self/status")}, {}));
  // A missing folder also makes it return false.
  EXPECT_FALSE(syncFileSystemOf(files, {dir.file(QStringLiteral("no folder"))}));
#endif

  // Returns the thrown error, if any, so its path and errno can be checked outside the try.
  const auto failureOf = [](const QStringList& batch) -> std::optional<FileSystemError> {
    try {
      syncBatchTogether(batch);
    } catch (const FileSystemError& e) {
      return e;
    }
    return std::nullopt;
  };
  // A missing file in a batch is named in the error.
  const std::optional<FileSystemError> missing = failureOf({files[0], dir.file(QStringLiteral("gone"))});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->path(), dir.file(QStringLiteral("gone")));

  // The hook returns an errno for a path, 0 meaning sync as usual; here only b is refused, with
  // EIO.
  setSyncRefusalForTesting([&](const QString& path) { return path == files[1] ? EIO : 0; });
  const std::optional<FileSystemError> refused = failureOf(files);
  // The hook is cleared before the assertions, so a failing ASSERT cannot leave it set for later
  // tests.
  setSyncRefusalForTesting(nullptr);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->path(), files[1]);
  // systemError() carries the errno the hook returned.
  EXPECT_EQ(refused->systemError(), EIO);
}

#ifndef Q_OS_WIN

class OwnerOnlyFiles : public ::testing::Test {
 protected:
  test::ScopedUmask usualUmask;
};

TEST_F(OwnerOnlyFiles, EveryWriterAndCopierCreatesItsFileOwnerOnly) {
  TempDir dir;
  const QString source = dir.file(QStringLiteral("source.db"));
  writeAll(source, "payload");
  // A copy must be made 0600, whatever mode its source has.
  ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0644), 0);  // a copy must not take this mode

  struct Case {
    const char* label;
    std::function<void(const QString&)> write;
  };
  const std::vector<Case> cases = {
      {"writeFileAtomic", [](const QString& to) { writeFileAtomic(to, "x"); }},
      {"writeFileSynced", [](const QString& to) { writeFileSynced(to, "x", true); }},
      {"copyFileAtomic", [&](const QString& to) { copyFileAtomic(source, to); }},
      {"copyFileSynced", [&](const QString& to) { copyFileSynced(source, to); }},
      {"copyFileBytes", [&](const QString& to) { copyFileBytes(source, to); }},
      {"writeFileBytes", [](const QString& to) { writeFileBytes(to, "x"); }},
  };
  for (const Case& c : cases) {
    const QString target = dir.file(QString::fromLatin1(c.label));
    c.write(target);
    // Compared against 0600: owner read and write only.
    EXPECT_EQ(test::modeOf(target), 0600) << c.label;
    // Over an existing file that others could read, too.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0644), 0);
    // writeFileSynced is called with exclusive creation, which refuses an existing name, so it is
    // not written a second time.
    if (QByteArray(c.label) != "writeFileSynced") {
      c.write(target);
      EXPECT_EQ(test::modeOf(target), 0600) << c.label << " over an old file";
    }
  }
  // The atomic copy carries the source's bytes, though not its mode.
  EXPECT_EQ(readAll(dir.file(QStringLiteral("copyFileAtomic"))), QByteArray("payload"));
}

TEST_F(OwnerOnlyFiles, MakePrivateDirsMakesOnlyTheMissingFoldersOwnerOnly) {
  TempDir dir;
  const QString existing = dir.file(QStringLiteral("shared"));
  ASSERT_TRUE(QDir().mkpath(existing));
  // The existing folder is set to 0755 and must stay so, since makePrivateDirs changes only the
  // folders it makes.
  ASSERT_EQ(::chmod(QFile::encodeName(existing).constData(), 0755), 0);

  makePrivateDirs(existing + QStringLiteral("/workspace/recordings"));

  EXPECT_EQ(test::modeOf(existing), 0755);  // not the program's to change
  EXPECT_EQ(test::modeOf(existing + QStringLiteral("/workspace")), 0700);
  EXPECT_EQ(test::modeOf(existing + QStringLiteral("/workspace/recordings")), 0700);

  writeAll(dir.file(QStringLiteral("file")), "x");
  // A regular file where a folder should be, at the end of the path or inside it, makes the call
  // throw.
  EXPECT_THROW(makePrivateDirs(dir.file(QStringLiteral("file"))), FileSystemError);
  EXPECT_THROW(makePrivateDirs(dir.file(QStringLiteral("file/below"))), FileSystemError);
}

TEST_F(OwnerOnlyFiles, TightenPrivateTreeNarrowsTheTreeButNotWhatALinkPointsAt) {
  TempDir dir;
  const QString root = dir.file(QStringLiteral("support"));
  const QString outside = dir.file(QStringLiteral("outside"));
  writeAll(root + QStringLiteral("/workspace/local.db"), "db");
  writeAll(root + QStringLiteral("/workspace/recordings/s1/source.key"), "key");
  writeAll(root + QStringLiteral("/imported/phone_1/counseling.db"), "db");
  writeAll(outside + QStringLiteral("/file.txt"), "not ours");
  // Six folders inside root plus outside are opened to 0755, and three files inside root plus one
  // outside to 0644, so nine entries in the tree need narrowing.
  for (const QString& d : {root, root + "/workspace", root + "/workspace/recordings",
                           root + "/workspace/recordings/s1", root + "/imported", root + "/imported/phone_1", outside})
    ASSERT_EQ(::chmod(QFile::encodeName(d).constData(), 0755), 0);
  for (const QString& f : {root + "/workspace/local.db", root + "/workspace/recordings/s1/source.key",
                           root + "/imported/phone_1/counseling.db", outside + "/file.txt"})
    ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0644), 0);
  // Links inside the tree to a folder and to a file outside it.
  ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                      QFile::encodeName(root + "/workspace/elsewhere").constData()), 0);
  ASSERT_EQ(::symlink(QFile::encodeName(outside + "/file.txt").constData(),
                      QFile::encodeName(root + "/workspace/recordings/s1/chunk_0.enc").constData()), 0);
  // openToOthers(root) must list something before the call, so an empty list afterwards shows the
  // call did the work.
  ASSERT_FALSE(test::openToOthers(root).isEmpty());

  // The return value counts entries whose mode changed: 6 folders to 0700 and 3 files to 0600,
  // with the two links not counted.
  EXPECT_EQ(tightenPrivateTree(root), 9);  // six folders and three files

  // Joined as text so a failure prints every path still open to others.
  EXPECT_EQ(test::openToOthers(root).join(u'\n').toStdString(), "");
  EXPECT_EQ(test::modeOf(root), 0700);
  EXPECT_EQ(test::modeOf(root + "/workspace/recordings/s1"), 0700);
  EXPECT_EQ(test::modeOf(root + "/workspace/recordings/s1/source.key"), 0600);
  // What the links point at is left alone, and the links stay links.
  EXPECT_EQ(test::modeOf(outside), 0755);
  EXPECT_EQ(test::modeOf(outside + "/file.txt"), 0644);
  EXPECT_TRUE(QFileInfo(root + "/workspace/elsewhere").isSymLink());
  EXPECT_EQ(readAll(outside + "/file.txt"), QByteArray("not ours"));

  // A tree already private is left as it is; a missing one is no failure.
  EXPECT_EQ(tightenPrivateTree(root), 0);
  EXPECT_EQ(tightenPrivateTree(dir.file(QStringLiteral("absent"))), 0);
}

TEST_F(OwnerOnlyFiles, TightenPrivateTreeReachesFoldersAndFilesTheOwnerCouldNotOpen) {
  TempDir dir;
  const QString root = dir.file(QStringLiteral("support"));
  writeAll(root + QStringLiteral("/locked/inner.txt"), "x");
  writeAll(root + QStringLiteral("/writeonly.txt"), "x");
  ASSERT_EQ(::chmod(QFile::encodeName(root + "/locked/inner.txt").constData(), 0644), 0);
  // 0266 gives the owner write but not read.
  ASSERT_EQ(::chmod(QFile::encodeName(root + "/writeonly.txt").constData(), 0266), 0);
  // 0055 leaves the owner no bits on locked, so it can neither list nor enter it; the call must
  // still reach the 0644 inner.txt below it.
  ASSERT_EQ(::chmod(QFile::encodeName(root + "/locked").constData(), 0055), 0);

  tightenPrivateTree(root);

  EXPECT_EQ(test::modeOf(root + "/locked"), 0700);
  EXPECT_EQ(test::modeOf(root + "/locked/inner.txt"), 0600);
  // writeonly.txt loses the group and other write bits and gains owner read.
  EXPECT_EQ(test::modeOf(root + "/writeonly.txt"), 0600);
}

// ---------------------------------------------------------------------------
// Links

TEST(FileLinks, RemoveQuietlyRemovesALinkItselfAndNeverItsTarget) {
  TempDir dir;
  const QString file = dir.file(QStringLiteral("target/file.txt"));
  writeAll(file, "kept");
  struct Case {
    const char* name;
    bool isLink;
    QString pointsAt;
  };
  // Each case is a link; they differ in what it points at: a file, a folder, and nothing.
  const std::vector<Case> cases = {
      {"to-file", true, file},
      {"to-folder", true, dir.file(QStringLiteral("target"))},
      {"dangling", true, dir.file(QStringLiteral("nowhere"))},
  };
  for (const Case& c : cases) {
    const QString link = dir.file(QString::fromLatin1(c.name));
    ASSERT_EQ(::symlink(QFile::encodeName(c.pointsAt).constData(), QFile::encodeName(link).constData()), 0);
    // removeQuietly must unlink the link itself, never the file or folder it leads to.
    removeQuietly(link);
    // modeOf gives -1 once nothing, not even a link, exists at the name.
    EXPECT_EQ(test::modeOf(link), -1) << c.name;
  }
  EXPECT_EQ(readAll(file), QByteArray("kept"));

  // A folder with something in it stays; an empty one and a file go; a
  // missing name is no failure.
  removeQuietly(dir.file(QStringLiteral("target")));
  EXPECT_TRUE(QFileInfo::exists(file));
  removeQuietly(file);
  removeQuietly(dir.file(QStringLiteral("target")));
  // With file.txt removed, the now-empty folder goes.
  EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("target"))));
  // A missing name is no error.
  removeQuietly(dir.file(QStringLiteral("absent")));
}

TEST(FileLinks, NoFollowOpensRefuseALinkAndCreateFreshReplacesIt) {
  TempDir dir;
  const QString outside = dir.file(QStringLiteral("outside.txt"));
  writeAll(outside, "not yours");
  ::chmod(QFile::encodeName(outside).constData(), 0644);
  const QString link = dir.file(QStringLiteral("link"));
  ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData()), 0);

  // Reading, truncating and creating opens must all fail with ELOOP on a link, as O_NOFOLLOW opens
  // do on POSIX.
  for (int flags : {O_RDONLY, O_WRONLY | O_TRUNC, O_WRONLY | O_CREAT}) {
    errno = 0;
    EXPECT_EQ(openNoFollow(link, flags), -1) << flags;
    EXPECT_EQ(errno, ELOOP) << flags;
  }

  // createFresh replaces the link with a new regular file at the given mode instead of opening
  // through it.
  UniqueFd fd(createFresh(link, kPrivateFileMode));
  ASSERT_TRUE(fd.valid());
  ASSERT_TRUE(writeAll(fd.get(), QByteArray("mine")));
  // The close result is checked as well as the write.
  ASSERT_TRUE(fd.close());
  EXPECT_FALSE(QFileInfo(link).isSymLink());
  EXPECT_EQ(readAll(link), QByteArray("mine"));
  EXPECT_EQ(test::modeOf(link), 0600);
  EXPECT_EQ(readAll(outside), QByteArray("not yours"));
  // The old target keeps both its contents and its 0644 mode.
  EXPECT_EQ(test::modeOf(outside), 0644);
}

TEST(FileDescriptors, OpenForReadingRegularOnlyRefusesPipesWithoutWaiting) {
  TempDir dir;
  const QString fifo = dir.file(QStringLiteral("pipe"));
  // Opening a FIFO for reading would block until a writer appears; openForReading with
  // regular-only set must refuse it with EINVAL and return at once.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  errno = 0;
  EXPECT_EQ(openForReading(fifo, true), -1);
  EXPECT_EQ(errno, EINVAL);
  // A folder is refused as well.
  EXPECT_EQ(openForReading(dir.path(), true), -1);
  EXPECT_EQ(openForReading(dir.file(QStringLiteral("absent")), true), -1);
  EXPECT_EQ(errno, ENOENT);

  writeAll(dir.file(QStringLiteral("data")), "0123456789");
  UniqueFd fd(openForReading(dir.file(QStringLiteral("data")), true));
  ASSERT_TRUE(fd.valid());
  char buf[4];
  // Reads exactly 4 bytes at offset 3, giving 3456.
  ASSERT_TRUE(readAllAt(fd.get(), buf, 4, 3));
  EXPECT_EQ(QByteArray(buf, 4), QByteArray("3456"));
  // At offset 8 only 2 of the 4 bytes exist, so the full read fails.
  EXPECT_FALSE(readAllAt(fd.get(), buf, 4, 8));  // runs past the end
}
#endif
