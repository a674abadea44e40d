/*
 * Tests ZipReader and ZipWriter against archives built directly with libzip or by ZipWriter
 * itself, then checked through ZipReader, libzip's own stat, unzip -t or the file system. Reader
 * tests cover listing and lookup by slash form, where the later of two duplicate names wins. They
 * also cover extraction that skips names leading outside the target, the bounds set by ZipLimits,
 * and clear errors on damaged files. Writer tests cover per-entry compression, a .part file that
 * replaces the target only on commit, streamed reader entries, in-memory output and owner-only
 * file modes.
 */
#include "core/zip_archive.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <zip.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/office_tools.h"
#include "support/test_support.h"

namespace talvoren {
namespace {

using test::readAll;
using test::TempDir;
using test::writeAll;

// One entry for makeZip; for a symlink entry, data is the link's target text, and the flag marks
// the entry as a link through its Unix mode bits.
struct RawEntry {
  std::string name;
  QByteArray data;
  bool symlink = false;
};

// Builds an archive with libzip alone, names exactly as given.
void makeZip(const QString& path, const std::vector<RawEntry>& entries) {
  int code = 0;
  zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(za, nullptr);
  for (const RawEntry& e : entries) {
    // Freeing is off, so libzip reads the caller's QByteArray in place; it reads at zip_close,
    // which is why each entry's bytes must stay alive in the vector until then.
    zip_source_t* src = zip_source_buffer(za, e.data.constData(), static_cast<zip_uint64_t>(e.data.size()), 0);
    ASSERT_NE(src, nullptr);
    // ZIP_FL_ENC_UTF_8 stores the name exactly as passed, so names with backslashes, "..", a drive
    // letter or a leading slash reach the archive unchanged for the reader tests.
    const zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(idx, 0) << e.name;
    // Unix keeps the file type and permission bits in the high 16 bits of the external attributes;
    // S_IFLNK there marks the entry as a symbolic link to readers.
    if (e.symlink)
      ASSERT_EQ(zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                                 (S_IFLNK | 0777u) << 16),
                0);
  }
  // zip_close is where libzip writes the whole archive and reads every buffer source; a failure is
  // reported as a failed assertion.
  ASSERT_EQ(zip_close(za), 0);
}

// The fixed seed 42 gives the same bytes on every run, and random bytes barely compress, so
// compressed sizes stay close to raw ones.
QByteArray randomBytes(qsizetype n) {
  QByteArray b(n, Qt::Uninitialized);
  QRandomGenerator gen(42);
  for (char& c : b) c = static_cast<char>(gen.bounded(256));
  return b;
}

// Returns the compression method libzip records for the named entry, or -1 when the archive does
// not open or has no such name; zip_discard closes the archive without writing anything.
int methodOf(const QString& zipPath, const char* name) {
  zip_t* za = zip_open(QFile::encodeName(zipPath).constData(), ZIP_RDONLY, nullptr);
  if (!za) return -1;
  zip_stat_t st;
  zip_stat_init(&st);
  const int rc = zip_stat(za, name, 0, &st);
  zip_discard(za);
  return rc == 0 ? st.comp_method : -1;
}

// Recurses only into real directories, so a symlink to a directory is listed as a path and never
// followed; System and Hidden widen the listing to special and dot-named files.
QStringList filesUnder(const QString& root) {
  QStringList out;
  QDir d(root);
  for (const QFileInfo& fi : d.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden)) {
    if (fi.isDir() && !fi.isSymLink())
      out += filesUnder(fi.absoluteFilePath());
    else
      out << fi.absoluteFilePath();
  }
  return out;
}

// ---------------------------------------------------------------------------

TEST(ZipReader, ListsAndReadsEntries) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("a.zip"));
  const QByteArray big = randomBytes(3 * 1024 * 1024 + 17);
  // The backslash name is later found by its slash form, and "dir/" with its trailing slash is
  // listed as a directory entry.
  makeZip(path, {{"manifest.json", "{\"app\":\"fernquill\"}"}, {"recordings\\s1\\chunk_0.enc", big}, {"dir/", {}}});

  ZipReader zip(path);
  ASSERT_EQ(zip.entries().size(), 3u);
  EXPECT_EQ(zip.entries()[0].name, QStringLiteral("manifest.json"));
  EXPECT_EQ(zip.entries()[1].size, big.size());
  EXPECT_TRUE(zip.entries()[2].isDirectory);
  // read takes a cap in bytes; the 19-byte manifest fits well under 1024.
  EXPECT_EQ(zip.read(zip.entries()[0], 1024), QByteArray("{\"app\":\"fernquill\"}"));

  const auto chunk = zip.find(QStringLiteral("recordings/s1/chunk_0.enc"));
  ASSERT_TRUE(chunk);
  const QString out = dir.file(QStringLiteral("chunk.out"));
  // extractEntry writes through a sibling .part file; after success, only the final name remains.
  zip.extractEntry(*chunk, out);
  EXPECT_EQ(readAll(out), big);
  EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral(".part")));
  EXPECT_FALSE(zip.find(QStringLiteral("absent")));
}

TEST(ZipReader, TheLaterOfTwoEntriesWithOneNameCounts) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("dup.zip"));
  // The second name differs from the first, so libzip accepts both; it is then patched into the
  // duplicate that the test needs.
  makeZip(path, {{"keys.json", "first"}, {"keys\\jsoX", "second"}});
  // libzip refuses to write two entries of one name; patch the second name in
  // place to make the duplicate a phone zip may carry ("keys\json").
  QByteArray bytes = readAll(path);
  // The patched name has the same length as the old one, and replace changes both the local header
  // and the central directory copy, so every offset and size in the archive stays valid.
  bytes.replace("keys\\jsoX", "keys\\json");
  writeAll(path, bytes);
  ZipReader zip(path);
  ASSERT_EQ(zip.entries().size(), 2u);
  // "keys.json" and "keys\json" are different names...
  EXPECT_EQ(zip.read(*zip.find(QStringLiteral("keys.json")), 100), QByteArray("first"));
  // ...but a backslash name matches its slash form.
  EXPECT_EQ(zip.read(*zip.find(QStringLiteral("keys/json")), 100), QByteArray("second"));

  // "keys\json" and "keys.json" are also the same length, so this second patch again keeps the
  // offsets intact and makes an exact duplicate, whose later entry (index 1) is what find, read
  // and extractAll use.
  bytes.replace("keys\\json", "keys.json");
  writeAll(path, bytes);
  ZipReader dup(path);
  ASSERT_EQ(dup.entries().size(), 2u);
  EXPECT_EQ(dup.find(QStringLiteral("keys.json"))->index, 1);
  EXPECT_EQ(dup.read(*dup.find(QStringLiteral("keys.json")), 100), QByteArray("second"));
  const QString out = dir.file(QStringLiteral("x"));
  dup.extractAll(out);
  EXPECT_EQ(readAll(out + QStringLiteral("/keys.json")), QByteArray("second"));
}

TEST(ZipReader, ExtractAllSkipsEntriesOutsideTheFolder) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("hostile.zip"));
  // Each name that would resolve outside target must appear in skipped, in archive order. These
  // are parent steps, an absolute path, a drive letter, a climb through a subfolder, a backslash
  // parent step, a path through the planted link, and the symlink entry itself. The name
  // "ok/../fine.txt" normalises to fine.txt inside the target and is extracted.
  makeZip(path, {
                    {"good.txt", "good"},
                    {"sub\\inner.txt", "inner"},
                    {"../x", "escape"},
                    {"/abs", "absolute"},
                    {"C:\\x", "drive"},
                    {"a/../../b", "climb"},
                    {"..\\y", "back"},
                    {"planted/z", "through link"},
                    {"link", "../../etc/passwd", true},
                    {"ok/../fine.txt", "fine"},
                });
  const QString target = dir.file(QStringLiteral("out/target"));
  const QString outside = dir.file(QStringLiteral("outside"));
  ASSERT_TRUE(QDir().mkpath(target));
  ASSERT_TRUE(QDir().mkpath(outside));
  // target/planted is a link to a folder beside the target, so an extractor that followed existing
  // links would put planted/z into outside.
  ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(target + "/planted").constData()), 0);

  ZipReader zip(path);
  const ZipExtractResult res = zip.extractAll(target);

  EXPECT_EQ(readAll(target + QStringLiteral("/good.txt")), QByteArray("good"));
  EXPECT_EQ(readAll(target + QStringLiteral("/sub/inner.txt")), QByteArray("inner"));
  EXPECT_EQ(readAll(target + QStringLiteral("/fine.txt")), QByteArray("fine"));
  // Only good.txt, sub/inner.txt and fine.txt count as written.
  EXPECT_EQ(res.written.size(), 3);
  EXPECT_EQ(res.skipped, (QStringList{"../x", "/abs", "C:\\x", "a/../../b", "..\\y", "planted/z", "link"}));
  EXPECT_TRUE(filesUnder(outside).isEmpty());
  // Nothing landed beside the target or above it.
  EXPECT_EQ(QDir(dir.file(QStringLiteral("out"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList{"target"});
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            (QStringList{"hostile.zip", "out", "outside"}));
  // isSymLink is checked as well because exists follows the link and is false for one that
  // dangles.
  QFileInfo link(target + QStringLiteral("/link"));
  EXPECT_FALSE(link.exists() || link.isSymLink());
}

TEST(ZipReader, ExtractAllTakesOnlyAcceptedEntries) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("a.zip"));
  makeZip(path, {{"counseling.db", "db"}, {"keys.json", "k"}, {"recordings/s/c.enc", "c"}});
  ZipReader zip(path);
  // The predicate sees each entry and returns whether to extract it; normalizedName gives the
  // slash form used here for matching.
  const auto res = zip.extractAll(dir.file(QStringLiteral("x")), [](const ZipEntry& e) {
    return e.normalizedName() == QStringLiteral("counseling.db") || e.normalizedName().startsWith("recordings/");
  });
  EXPECT_EQ(res.written.size(), 2);
  EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("x/recordings/s/c.enc"))));
  EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("x/keys.json"))));
}

// Each damaged copy must fail in the constructor with a ZipFormatError whose reason is not empty
// and whose what() contains the file's path; a missing file or a directory gives ZipFileError
// instead.
TEST(ZipReader, CorruptOrMissingFilesFailClearly) {
  TempDir dir;
  const QString good = dir.file(QStringLiteral("good.zip"));
  makeZip(good, {{"a.txt", randomBytes(5000)}, {"b.txt", "hello"}});
  const QByteArray whole = readAll(good);

  struct Case {
    const char* label;
    QByteArray bytes;
  };
  // The last case removes the 40 bytes just before the final 22, the size of an
  // end-of-central-directory record without a comment, so the end record survives but points into
  // directory bytes that are gone.
  const Case cases[] = {
      {"random bytes", randomBytes(4096)},
      {"empty file", QByteArray()},
      {"cut in half", whole.left(whole.size() / 2)},
      {"cut before the end record", whole.left(whole.size() - 10)},
      {"central directory cut", whole.left(whole.size() - 40) + whole.right(22)},
  };
  for (const Case& c : cases) {
    const QString p = dir.file(QString::fromUtf8(c.label) + QStringLiteral(".zip"));
    writeAll(p, c.bytes);
    try {
      ZipReader zip(p);
      ADD_FAILURE() << c.label << " opened";
    } catch (const ZipFormatError& e) {
      EXPECT_FALSE(e.reason().isEmpty()) << c.label;
      EXPECT_NE(std::string(e.what()).find(p.toStdString()), std::string::npos) << c.label;
    }
  }
  EXPECT_THROW(ZipReader(dir.file(QStringLiteral("absent.zip"))), ZipFileError);
  EXPECT_THROW(ZipReader(dir.path()), ZipFileError);
}

TEST(ZipReader, DamagedEntryDataFailsOnRead) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("a.zip"));
  QByteArray payload(200000, 'a');
  makeZip(path, {{"a.txt", payload}});
  QByteArray bytes = readAll(path);
  // Flip a byte inside the compressed data (after the 30-byte local header
  // and the name).
  bytes[30 + 5 + 20] = static_cast<char>(bytes[30 + 5 + 20] ^ 0x55);
  writeAll(path, bytes);
  ZipReader zip(path);
  EXPECT_THROW(zip.read(zip.entries()[0], 1 << 20), ZipFormatError);
  const QString out = dir.file(QStringLiteral("a.out"));
  EXPECT_THROW(zip.extractEntry(zip.entries()[0], out), ZipFormatError);
  // A failed extraction leaves neither the target file nor its .part file.
  EXPECT_FALSE(QFileInfo::exists(out));
  EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral(".part")));
}

TEST(ZipReader, BoundsOnEntryCountAndSize) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("a.zip"));
  // Three 1000-byte entries total 3000 uncompressed bytes; the first limit bounds the entry count
  // and the second the summed size.
  makeZip(path, {{"1", QByteArray(1000, 'x')}, {"2", QByteArray(1000, 'x')}, {"3", QByteArray(1000, 'x')}});

  // The archive opens at exactly 3 entries and 3000 bytes and fails one below either bound, so
  // both bounds are inclusive.
  EXPECT_NO_THROW(ZipReader(path, ZipLimits{3, 3000}));
  EXPECT_THROW(ZipReader(path, ZipLimits{2, 3000}), ZipLimitError);
  EXPECT_THROW(ZipReader(path, ZipLimits{3, 2999}), ZipLimitError);
  try {
    ZipReader zip(path, ZipLimits{2, 1 << 20});
  } catch (const ZipLimitError& e) {
    // The reason states the count it found, here "3 entries".
    EXPECT_TRUE(e.reason().contains(QStringLiteral("3 entries"))) << e.what();
  }
  ZipReader zip(path);
  // read's cap is inclusive too: 999 is one byte short of the entry's 1000 and throws
  // ZipLimitError, while 1000 returns the whole entry.
  EXPECT_THROW(zip.read(zip.entries()[0], 999), ZipLimitError);
  EXPECT_EQ(zip.read(zip.entries()[0], 1000).size(), 1000);
}

// ---------------------------------------------------------------------------

TEST(ZipWriter, CompressionPerEntry) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("w.zip"));
  const QByteArray text = QByteArray("<p>hello</p>").repeated(1000);
  const QString source = dir.file(QStringLiteral("local.db"));
  writeAll(source, text);
  {
    ZipWriter w(path);
    w.addBytes(QStringLiteral("mimetype"), "application/hwp+zip", ZipCompression::stored());
    // deflate(0) is expected to give a stored entry, as methodOf shows below, not a deflate stream
    // at level zero.
    w.addBytes(QStringLiteral("level0.xml"), text, ZipCompression::deflate(0));
    w.addBytes(QStringLiteral("fast.xml"), text, ZipCompression::deflate(1));
    w.addFile(QStringLiteral("local.db"), source, ZipCompression::deflate(6));
    w.addBytes(QStringLiteral("이름.txt"), "korean", ZipCompression::deflate(1));
    w.commit();
  }
  EXPECT_EQ(methodOf(path, "mimetype"), ZIP_CM_STORE);
  EXPECT_EQ(methodOf(path, "level0.xml"), ZIP_CM_STORE);
  EXPECT_EQ(methodOf(path, "fast.xml"), ZIP_CM_DEFLATE);
  EXPECT_EQ(methodOf(path, "local.db"), ZIP_CM_DEFLATE);

  ZipReader zip(path);
  ASSERT_EQ(zip.entries().size(), 5u);
  // Entries come back in the order they were added, whatever their compression.
  EXPECT_EQ(zip.entries()[0].name, QStringLiteral("mimetype"));  // order as added
  EXPECT_EQ(zip.read(zip.entries()[0], 100), QByteArray("application/hwp+zip"));
  EXPECT_EQ(zip.read(*zip.find(QStringLiteral("level0.xml")), 1 << 20), text);
  EXPECT_EQ(zip.read(*zip.find(QStringLiteral("local.db")), 1 << 20), text);
  EXPECT_EQ(zip.read(*zip.find(QStringLiteral("이름.txt")), 100), QByteArray("korean"));
  // Level 1 still shrinks 1000 repeats of the 12-byte "<p>hello</p>" below a tenth of its 12000
  // bytes.
  EXPECT_LT(zip.find(QStringLiteral("fast.xml"))->compressedSize, text.size() / 10);
  EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".part")));
  // The first entry's bytes stand uncompressed right after its local header.
  EXPECT_EQ(readAll(path).mid(30 + 8, 19), QByteArray("application/hwp+zip"));
  // A level of 10 is refused when the compression value is built, before any writer sees it.
  EXPECT_THROW(ZipCompression::deflate(10), std::invalid_argument);
}

TEST(ZipWriter, FailedOrAbandonedWriteLeavesTheTargetAlone) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("backup.zip"));
  writeAll(path, "the old backup");
  const QString source = dir.file(QStringLiteral("src.db"));
  writeAll(source, "data");

  {
    ZipWriter w(path);
    // addFile only records the path; the source is read at commit, so removing it first makes the
    // commit fail while the old target content survives with no .part left.
    w.addFile(QStringLiteral("local.db"), source, ZipCompression::deflate(1));
    QFile::remove(source);  // gone before the archive is written
    EXPECT_THROW(w.commit(), ZipWriteError);
  }
  EXPECT_EQ(readAll(path), QByteArray("the old backup"));
  EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".part")));

  {
    ZipWriter w(path);
    w.addBytes(QStringLiteral("a"), "a", ZipCompression::stored());
    // A repeated name and a missing source file are refused when added; the writer is then
    // destroyed uncommitted and leaves only the old backup in the folder.
    EXPECT_THROW(w.addBytes(QStringLiteral("a"), "again", ZipCompression::stored()), ZipWriteError);
    EXPECT_THROW(w.addFile(QStringLiteral("b"), dir.file(QStringLiteral("absent")), ZipCompression::stored()),
                 ZipWriteError);
  }  // never committed
  EXPECT_EQ(readAll(path), QByteArray("the old backup"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"backup.zip"});

  // An unwritable place fails at once.
  EXPECT_THROW(ZipWriter(dir.file(QStringLiteral("no/such/folder/x.zip"))).commit(), ZipWriteError);
}

// An entry read from something that is not a file (the held database): the
// bytes arrive whole and in order across the writer's read-ahead pieces, the
// archive passes another zip tool's own check, and a read that fails fails
// the commit without leaving anything.
// The archive goes to its file through a buffer of some megabytes, and libzip
// seeks back to finish each entry's header: entries below, at and past the
// buffer's size, one after the other, must each come back whole, with every
// header right for another tool as well.
TEST(ZipWriter, EntriesOnEitherSideOfTheWriteBufferComeBackWholeInAnyTool) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("sizes.zip"));
  const QString onDisk = dir.file(QStringLiteral("chunk.enc"));
  // The file entry is one byte past 4 MiB and is read from disk through addFile, after the
  // reader-fed entries.
  writeAll(onDisk, randomBytes((4 << 20) + 1));
  // The .bin entries go in through addReader, stored, at 4 MiB and 9 MiB. Deflated entries of
  // 5000, 5 and 70000 bytes stand between them, so large stored stretches and small deflated ones
  // alternate.
  const std::vector<std::pair<QString, QByteArray>> entries = {
      {QStringLiteral("a.txt"), QByteArray(5000, 'a')},
      {QStringLiteral("exactly.bin"), randomBytes(4 << 20)},
      {QStringLiteral("b.txt"), QByteArray("small")},
      {QStringLiteral("nine.bin"), randomBytes(9 << 20)},
      {QStringLiteral("c.txt"), QByteArray(70000, 'c')},
  };
  {
    ZipWriter w(path);
    for (const auto& [name, bytes] : entries) {
      if (name.endsWith(QStringLiteral(".bin"))) {
        const QByteArray held = bytes;
        // The lambda captures its own copy of the bytes, so the reader stays valid until commit
        // calls it with an offset and a count to fill.
        w.addReader(name, held.size(),
                    [held](qint64 at, char* data, qint64 n) {
                      std::memcpy(data, held.constData() + at, static_cast<size_t>(n));
                    },
                    ZipCompression::stored());
      } else {
        w.addBytes(name, bytes, ZipCompression::deflate(6));
      }
    }
    w.addFile(QStringLiteral("recordings/s1/chunk.enc"), onDisk, ZipCompression::stored());
    w.commit();
  }
  ZipReader zip(path);
  ASSERT_EQ(zip.entries().size(), entries.size() + 1);
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(zip.entries()[i].name, entries[i].first);
    EXPECT_EQ(zip.read(zip.entries()[i], entries[i].second.size()), entries[i].second) << entries[i].first.toStdString();
  }
  EXPECT_EQ(zip.read(zip.entries().back(), 5 << 20), readAll(onDisk));
  // unzip -t reads every entry back and checks its CRC against the headers.
  const test::ToolRun check = test::runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
  EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
  EXPECT_TRUE(check.out.contains("No errors detected")) << check.out.toStdString();
}

// Writes an archive of `bytes` to `path` under a file size limit below it,
// which fails a write as a full disk does: whether the commit failed and
// left nothing in the folder.
bool failsCleanlyPastAFileSizeLimit(const QString& folder, const QString& path, const QByteArray& bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  // Both the soft and the hard limit are 6 MiB, below the 9 MiB reader entry, so the writes stop
  // mid-entry; with SIGXFSZ ignored, the write returns an error instead of ending the process.
  const rlimit limit{rlim_t(6) << 20, rlim_t(6) << 20};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  bool failed = false;
  try {
    ZipWriter w(path);
    w.addBytes(QStringLiteral("manifest.json"), "{}", ZipCompression::deflate(6));
    w.addReader(QStringLiteral("local.db"), bytes.size(),
                [&](qint64 at, char* data, qint64 n) { std::memcpy(data, bytes.constData() + at, static_cast<size_t>(n)); },
                ZipCompression::stored());
    w.commit();
  } catch (const ZipWriteError&) {
    failed = true;
  }
  // Hidden is listed too, so a dot-named temporary left in the folder counts as something left
  // behind.
  return failed && QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty();
}

// A disk that takes no more ends the commit with an error, and nothing is
// left at the target or beside it.
TEST(ZipWriterDeathTest, AWriteTheDiskRefusesFailsTheCommitAndLeavesNothing) {
  TempDir dir;
  const QByteArray bytes = randomBytes(9 << 20);
  // EXPECT_EXIT runs the call in a child process, so the lowered limit and the ignored signal
  // never reach other tests; exit code 0 means the commit failed and the folder was left empty.
  EXPECT_EXIT(std::exit(failsCleanlyPastAFileSizeLimit(dir.path(), dir.file(QStringLiteral("full.zip")), bytes) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST(ZipWriter, AReaderEntryStreamsItsBytesIntoAnArchiveAnyToolOpens) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("auto.zip"));
  // The extra 4113 bytes put the size past three whole megabyte pieces into a fourth.
  const QByteArray bytes = randomBytes((3 << 20) + 4096 + 17);  // past three read-ahead pieces
  qint64 reads = 0;
  {
    ZipWriter w(path);
    w.addReader(QStringLiteral("local.db"), bytes.size(),
                [&](qint64 at, char* data, qint64 n) {
                  // The reader is given absolute offsets into the entry and must never be asked
                  // for bytes past the size declared to addReader.
                  ASSERT_LE(at + n, bytes.size());
                  std::memcpy(data, bytes.constData() + at, static_cast<size_t>(n));
                  ++reads;
                },
                ZipCompression::stored());
    w.addBytes(QStringLiteral("manifest.json"), "{}", ZipCompression::deflate(6));
    w.commit();
  }
  // At a megabyte per piece, 3 MiB + 4113 bytes takes four reads; the bound of five leaves one
  // spare.
  EXPECT_LE(reads, 5);  // a megabyte at a time, not libzip's few kilobytes
  EXPECT_EQ(methodOf(path, "local.db"), ZIP_CM_STORE);
  ZipReader zip(path);
  ASSERT_EQ(zip.entries().size(), 2u);
  EXPECT_EQ(zip.entries()[0].size, bytes.size());
  // A stored entry's compressed size equals its size.
  EXPECT_EQ(zip.entries()[0].compressedSize, bytes.size());
  EXPECT_EQ(zip.read(zip.entries()[0], bytes.size()), bytes);
  const test::ToolRun check = test::runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
  EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
  EXPECT_TRUE(check.out.contains("No errors detected")) << check.out.toStdString();

  const QString failing = dir.file(QStringLiteral("failing.zip"));
  {
    ZipWriter w(failing);
    w.addReader(QStringLiteral("local.db"), bytes.size(),
                [&](qint64 at, char*, qint64) {
                  // The first call at offset 0 succeeds and any later call throws; the reader's
                  // exception becomes ZipWriteError from commit, and failing.zip never appears.
                  if (at > 0) throw std::runtime_error("the disk went away");
                },
                ZipCompression::stored());
    EXPECT_THROW(w.commit(), ZipWriteError);
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"auto.zip"});
}

TEST(ZipWriter, EmptyArchiveAndProgress) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("empty.zip"));
  {
    ZipWriter w(path);
    // A writer with no entries still commits an archive that ZipReader opens.
    w.commit();
  }
  EXPECT_TRUE(ZipReader(path).entries().empty());

  const QString second = dir.file(QStringLiteral("p.zip"));
  // Starting at -1 shows that the callback ran at all; it is set after the entry is added and must
  // end at exactly 1.0.
  double last = -1;
  ZipWriter w(second);
  w.addBytes(QStringLiteral("x"), randomBytes(100000), ZipCompression::deflate(1));
  w.setProgress([&](double done) { last = done; });
  w.commit();
  EXPECT_DOUBLE_EQ(last, 1.0);
}


TEST(ZipWriter, InMemoryArchiveGivesTheSameEntriesAsAFile) {
  TempDir dir;
  const QByteArray big = randomBytes(300000);
  ZipWriter w = ZipWriter::inMemory();
  w.addBytes(QStringLiteral("mimetype"), "application/hwp+zip", ZipCompression::stored());
  w.addBytes(QStringLiteral("Contents/section0.xml"), QByteArray("<p>안녕</p>").repeated(500), ZipCompression::deflate(1));
  w.addBytes(QStringLiteral("BinData/image1.png"), big, ZipCompression::deflate(1));
  // An in-memory writer refuses commit but stays open, so commitToBytes can still follow; after
  // that the archive is closed.
  EXPECT_THROW(w.commit(), ZipWriteError);  // no file to commit to; the archive stays open
  const QByteArray bytes = w.commitToBytes();
  EXPECT_THROW(w.commitToBytes(), ZipWriteError);  // closed

  // The same 38-byte offset holds the stored first entry's data as in an archive written to a
  // file.
  EXPECT_EQ(bytes.mid(30 + 8, 19), QByteArray("application/hwp+zip"));
  const QString path = dir.file(QStringLiteral("m.zip"));
  writeAll(path, bytes);
  ZipReader zip(path);
  ASSERT_EQ(zip.entries().size(), 3u);
  EXPECT_EQ(zip.entries()[0].method, ZIP_CM_STORE);
  EXPECT_EQ(zip.read(*zip.find(QStringLiteral("Contents/section0.xml")), 1 << 20),
            QByteArray("<p>안녕</p>").repeated(500));
  EXPECT_EQ(zip.read(*zip.find(QStringLiteral("BinData/image1.png")), 1 << 20), big);
  // Only the file the test wrote itself exists, so the in-memory writer left nothing in the
  // folder.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"m.zip"});

  ZipWriter empty = ZipWriter::inMemory();
  writeAll(path, empty.commitToBytes());
  EXPECT_TRUE(ZipReader(path).entries().empty());

  ZipWriter onDisk(dir.file(QStringLiteral("d.zip")));
  // A writer made for a file refuses commitToBytes.
  EXPECT_THROW(onDisk.commitToBytes(), ZipWriteError);
}

TEST(ZipArchive, RoundTripsUnderAHangulFolder) {
  TempDir dir;
  // The folder, the source, the archive and the extraction target all hold Hangul and spaces, so
  // every path in both directions is non-ASCII.
  const QString folder = dir.file(QStringLiteral("상담 기록/백업"));
  const QString source = folder + QStringLiteral("/원본 기록.db");
  const QByteArray bytes = randomBytes(70000);
  writeAll(source, bytes);
  const QString path = folder + QStringLiteral("/내 백업.zip");
  {
    ZipWriter w(path);
    w.addFile(QStringLiteral("local.db"), source, ZipCompression::deflate(1));
    w.addBytes(QStringLiteral("recordings/세션/chunk_0.enc"), "chunk", ZipCompression::stored());
    w.commit();
  }
  ASSERT_TRUE(QFileInfo(path).isFile());

  ZipReader zip(path);
  EXPECT_EQ(zip.read(*zip.find(QStringLiteral("local.db")), 1 << 20), bytes);
  const QString out = folder + QStringLiteral("/풀어 놓은 곳");
  const ZipExtractResult result = zip.extractAll(out);
  EXPECT_EQ(result.written.size(), 2);
  EXPECT_EQ(readAll(out + QStringLiteral("/local.db")), bytes);
  EXPECT_EQ(readAll(out + QStringLiteral("/recordings/세션/chunk_0.enc")), QByteArray("chunk"));
  // filesBelow gives paths relative to out, and exactly the two entries appear there.
  EXPECT_EQ(test::filesBelow(out), (QStringList{"local.db", "recordings/세션/chunk_0.enc"}));
}

#ifndef Q_OS_WIN
class ZipModes : public ::testing::Test {
 protected:
  test::ScopedUmask usualUmask;
};

// extractAll creates out, the folders above it and recordings/s1; extractEntry is then called with
// true as its third argument to write again.db.
TEST_F(ZipModes, ExtractedFilesAndTheFoldersMadeForThemAreOwnerOnly) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("phone.zip"));
  makeZip(path, {{"counseling.db", "db"}, {"recordings/s1/source.key", "a2V5"}, {"recordings/s1/", ""}});
  const QString out = dir.file(QStringLiteral("support/imported/phone_1"));

  ZipReader zip(path);
  zip.extractAll(out);
  zip.extractEntry(*zip.find(QStringLiteral("counseling.db")), out + QStringLiteral("/again.db"), true);

  // Any path that openToOthers returns under support would appear in the joined text; the expected
  // text is empty.
  EXPECT_EQ(test::openToOthers(dir.file(QStringLiteral("support"))).join(u'\n').toStdString(), "");
  EXPECT_EQ(test::modeOf(out + QStringLiteral("/recordings/s1/source.key")), 0600);
  EXPECT_EQ(test::modeOf(out + QStringLiteral("/again.db")), 0600);
}

TEST_F(ZipModes, AWriterGivenAModeKeepsTheArchiveOwnerOnlyFromTheFirstByte) {
  TempDir dir;
  const QString path = dir.file(QStringLiteral("pc_backup.zip"));  // the folder itself is private
  QStringList seenWhileWriting;
  {
    // Given kPrivateFileMode, the .part file is already 0600 right after construction, before any
    // entry is written.
    ZipWriter w(path, kPrivateFileMode);
    EXPECT_EQ(test::modeOf(path + QStringLiteral(".part")), 0600);
    w.addBytes(QStringLiteral("keys.json"), "{\"db_passphrase\":\"secret\"}", ZipCompression::deflate(6));
    w.addBytes(QStringLiteral("big"), randomBytes(4 << 20), ZipCompression::stored());
    // Whatever stands in the folder while libzip writes, its own transient
    // file included, is closed to others.
    w.setProgress([&](double) { seenWhileWriting << test::openToOthers(dir.path()); });
    w.commit();
  }
  // The folder is sampled at each progress call during commit, so the same path may be listed many
  // times.
  seenWhileWriting.removeDuplicates();
  EXPECT_EQ(seenWhileWriting.join(u'\n').toStdString(), "");
  EXPECT_EQ(test::modeOf(path), 0600);
  EXPECT_EQ(ZipReader(path).entries().size(), 2u);

  // Empty archives take the mode too; without one the umask decides, as before.
  const QString empty = dir.file(QStringLiteral("empty.zip"));
  // An archive with no entries, written with the mode, also ends up at 0600.
  ZipWriter(empty, kPrivateFileMode).commit();
  EXPECT_EQ(test::modeOf(empty), 0600);
  const QString plain = dir.file(QStringLiteral("plain.zip"));
  {
    ZipWriter w(plain);
    w.addBytes(QStringLiteral("a"), "a", ZipCompression::stored());
    w.commit();
  }
  EXPECT_EQ(test::modeOf(plain), 0644);
}
#endif

}  // namespace
}  // namespace talvoren
