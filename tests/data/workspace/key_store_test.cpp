/*
 * Tests KeyStore, which keeps a workspace's database passphrase in db.key sealed with
 * Dpapi::protect and reads it back through Dpapi::unprotect and strict UTF-8 decoding. When db.key
 * is missing or blank, readRaw falls back first to the legacy db.key.dpapi and then to the newest
 * db.key.bak-* copy. loadOrCreate draws a fresh key only when none of these yields one. write
 * keeps a differing old key as a copy stamped from the clock and goes through _writeAtomic, which
 * checks the stored key reads back. A key file that cannot be read is never replaced by a reading
 * operation.
 */
#include "data/workspace/key_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "platform/dpapi.h"
#include "platform/file_io.h"
#include "support/store_fixture.h"

using namespace talvoren;
using talvoren::test::readAll;
using talvoren::test::writeAll;

namespace {

// Two distinct, non-blank passphrases that serve as the old and the new key throughout.
const QString kOld = QStringLiteral("OLD_passphrase_0123456789abcdefghijklmnopq=");
const QString kNew = QStringLiteral("NEW_passphrase_0123456789abcdefghijklmnopq=");

// Helpers over the fixture's workspace folder ws, so each test can set up and inspect the key
// files by hand.
class KeyStoreFiles : public talvoren::test::StoreFixture {
 protected:
  QString keyFile() const { return wsFile(QStringLiteral("db.key")); }
  // Stores text the way a protected key file holds it, for planting keys and copies.
  void writeProtected(const QString& path, const QString& text) { writeAll(path, Dpapi::protect(text.toUtf8())); }
  // Yields std::nullopt when the unprotected bytes are not valid UTF-8, so a comparison with a
  // QString also fails on bad decoding.
  std::optional<QString> unprotectFile(const QString& path) {
    return decodeUtf8Strict(Dpapi::unprotect(readAll(path)));
  }
  // Every file of the workspace, hidden ones too, so a transient file left behind would show up
  // here.
  QStringList files() const {
    return QDir(ws).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }
  // Only the key copies, sorted by name, which for these stamps is also time order.
  QStringList backups() const {
    return QDir(ws).entryList({QStringLiteral("db.key.bak-*")}, QDir::Files, QDir::Name);
  }
};

}  // namespace

TEST_F(KeyStoreFiles, NewWorkspaceGetsAGeneratedProtectedKey) {
  const QString pass = KeyStore::loadOrCreate(ws);

  // 44 characters: 32 random bytes in URL-safe base64, which ends in one padding '='.
  EXPECT_EQ(pass.size(), 44);
  EXPECT_TRUE(pass.endsWith(u'='));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}=$")).match(pass).hasMatch()) << pass.toStdString();
  EXPECT_EQ(QByteArray::fromBase64(pass.toLatin1(), QByteArray::Base64UrlEncoding).size(), 32);
  // The raw file must not hold the key text.
  EXPECT_FALSE(readAll(keyFile()).contains(pass.toLatin1())) << "the key must not be stored in the clear";
  EXPECT_EQ(unprotectFile(keyFile()), pass);
  EXPECT_EQ(KeyStore::readRaw(ws), pass);
  // A second call reuses the stored key instead of drawing another.
  EXPECT_EQ(KeyStore::loadOrCreate(ws), pass);
  EXPECT_EQ(files(), QStringList{QStringLiteral("db.key")}) << "no transient file or copy is left";
  QDir().mkpath(root.file(QStringLiteral("second")));
  EXPECT_NE(KeyStore::loadOrCreate(root.file(QStringLiteral("second"))), pass) << "each workspace draws its own key";
}

TEST_F(KeyStoreFiles, GeneratedKeyOpensARealWorkspace) {
  const QString pass = KeyStore::loadOrCreate(ws);
  auto db = AppDatabase::openAt(wsFile(QStringLiteral("local.db")), pass);
  addClients(*db, 1, 2);
  db->close();
  EXPECT_EQ(clientCount(wsFile(QStringLiteral("local.db")), *KeyStore::readRaw(ws)), 2);
}

TEST_F(KeyStoreFiles, ClearFormOfOlderReleasesIsReadAndRewrittenProtected) {
  // Older releases kept the key in clear text. The spaces and the line break around it are trimmed
  // on reading.
  writeAll(keyFile(), ("  " + kOld + "\r\n").toUtf8());
  const QString copy = wsFile(QStringLiteral("db.key.bak-20240101_000000_000"));
  writeAll(copy, kNew.toUtf8());

  // Reading a clear db.key also rewrites it in protected form, as the next check shows.
  EXPECT_EQ(KeyStore::readRaw(ws), kOld);
  EXPECT_EQ(unprotectFile(keyFile()), kOld);
  // Reading a clear copy through readKeyFile seals that copy under its own name.
  EXPECT_EQ(KeyStore::readKeyFile(copy), kNew);
  EXPECT_EQ(unprotectFile(copy), kNew) << "a copy is rewritten protected in place";
  EXPECT_EQ(files(), (QStringList{QStringLiteral("db.key"), QStringLiteral("db.key.bak-20240101_000000_000")}));
}

TEST_F(KeyStoreFiles, BlankOrMissingKeyFallsBackToLegacyThenNewestCopy) {
  struct Case {
    const char* name;
    std::optional<QByteArray> keyFileBytes;
    bool legacy;
    QString expected;
  };
  const QString legacyPass = QStringLiteral("LEGACY_passphrase_456789abcdefghijklmnopq=");
  // In each case db.key yields nothing. readRaw takes the legacy file when it is present.
  // Otherwise it takes the copies by newest name: _003 is newest but blank and is passed over, so
  // _002 with kNew is used.
  const std::vector<Case> cases = {
      {"missing key, legacy present", std::nullopt, true, legacyPass},
      {"blank key, legacy present", QByteArray(" \n\t "), true, legacyPass},
      {"blank key, copies only", QByteArray("  "), false, kNew},
      {"empty key, copies only", QByteArray(), false, kNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty workspace folder.
    QDir(ws).removeRecursively();
    QDir().mkpath(ws);
    if (c.keyFileBytes) writeAll(keyFile(), *c.keyFileBytes);
    if (c.legacy) writeProtected(wsFile(QStringLiteral("db.key.dpapi")), legacyPass);
    writeProtected(wsFile(QStringLiteral("db.key.bak-20250101_090000_001")), kOld);
    writeProtected(wsFile(QStringLiteral("db.key.bak-20250101_090000_002")), kNew);
    writeProtected(wsFile(QStringLiteral("db.key.bak-20250101_090000_003")), QStringLiteral("   "));  // empty copy

    EXPECT_EQ(KeyStore::readRaw(ws), c.expected);
    if (c.legacy) {
      EXPECT_EQ(unprotectFile(keyFile()), legacyPass) << "the legacy key is stored as db.key";
      EXPECT_TRUE(QFileInfo::exists(wsFile(QStringLiteral("db.key.dpapi")))) << "the legacy file stays";
    }
    EXPECT_EQ(KeyStore::loadOrCreate(ws), c.expected) << "no new key while an old one is found";
  }
}

#ifndef Q_OS_WIN  // another user is stood for by a second local protector
// Copies are tried from the newest name down. The one sealed for another user and the one ending
// in .tmp are skipped, so _042 wins over the newer names _043 and _044.
TEST_F(KeyStoreFiles, NewestCopySkipsUnreadableAndTransientFiles) {
  writeProtected(wsFile(QStringLiteral("db.key.bak-20250301_091502_041")), kOld);
  writeProtected(wsFile(QStringLiteral("db.key.bak-20250301_091502_042")), kNew);
  // Newer names that give nothing usable.
  writeAll(wsFile(QStringLiteral("db.key.bak-20250301_091502_043")), otherUser()->protect(kOld.toUtf8()));
  writeAll(wsFile(QStringLiteral("db.key.bak-20250301_091502_044.tmp")), kOld.toUtf8());

  EXPECT_EQ(KeyStore::_latestBackupKey(ws), kNew);
  // A folder that does not exist yields std::nullopt, not an error.
  EXPECT_EQ(KeyStore::_latestBackupKey(root.file(QStringLiteral("no_such_folder"))), std::nullopt);
}

#endif

TEST_F(KeyStoreFiles, WriteKeepsADifferingOldKeyAsOneCopy) {
  // Writing the key that is already stored makes no copy.
  KeyStore::write(ws, kOld);
  KeyStore::write(ws, kOld);
  EXPECT_EQ(backups(), QStringList()) << "the same key makes no copy";

  KeyStore::write(ws, kNew);
  // The copy is named from the clock's stamp and holds the key that was replaced.
  ASSERT_EQ(backups(), QStringList{QStringLiteral("db.key.bak-20250301_091502_042")});
  EXPECT_EQ(unprotectFile(wsFile(backups().front())), kOld);
  EXPECT_EQ(KeyStore::readRaw(ws), kNew);

  // Two replacements within one millisecond keep both old keys.
  KeyStore::write(ws, kOld);
  // The clock did not move, so the second copy takes the next millisecond, _043, instead of
  // overwriting _042.
  EXPECT_EQ(backups(), (QStringList{QStringLiteral("db.key.bak-20250301_091502_042"),
                                    QStringLiteral("db.key.bak-20250301_091502_043")}));
  EXPECT_EQ(unprotectFile(wsFile(QStringLiteral("db.key.bak-20250301_091502_043"))), kNew);
  EXPECT_EQ(KeyStore::_latestBackupKey(ws), kNew);
}

TEST_F(KeyStoreFiles, ClearOldKeyIsCopiedInTheProtectedForm) {
  // A key left in clear form is sealed when it is copied aside.
  writeAll(keyFile(), kOld.toUtf8());
  KeyStore::write(ws, kNew);
  ASSERT_EQ(backups().size(), 1);
  EXPECT_FALSE(readAll(wsFile(backups().front())).contains(kOld.toLatin1()));
  EXPECT_EQ(unprotectFile(wsFile(backups().front())), kOld);
}

TEST_F(KeyStoreFiles, CopyStampsCarryMillisecondsAndSortInTimeOrder) {
  // The stamp is date, time and milliseconds in three digits, so 42 ms becomes 042.
  EXPECT_EQ(KeyStore::_stamp(QDateTime(QDate(2025, 3, 1), QTime(9, 15, 2, 42))), QStringLiteral("20250301_091502_042"));
  KeyStore::write(ws, QStringLiteral("first"));
  now = QDateTime(QDate(2025, 3, 1), QTime(9, 15, 2, 7));  // same second, earlier millisecond
  // The first write had no old key and made no copy. This one copies "first" away as _007, and the
  // next copies "second" as _900. The copy names follow the clock, not the order of writes, so the
  // newest name holds "second".
  KeyStore::write(ws, QStringLiteral("second"));
  now = QDateTime(QDate(2025, 3, 1), QTime(9, 15, 2, 900));
  KeyStore::write(ws, QStringLiteral("third"));
  EXPECT_EQ(backups(), (QStringList{QStringLiteral("db.key.bak-20250301_091502_007"),
                                    QStringLiteral("db.key.bak-20250301_091502_900")}));
  EXPECT_EQ(KeyStore::_latestBackupKey(ws), QStringLiteral("second"));
}

TEST_F(KeyStoreFiles, BlankPassphraseIsRefusedAndChangesNothing) {
  KeyStore::write(ws, kOld);
  const QByteArray before = readAll(keyFile());
  for (const QString& blank : {QString(), QStringLiteral("  \n\t")}) {
    // Caught here so that the refusal's message can be checked.
    try {
      KeyStore::write(ws, blank);
      ADD_FAILURE() << "a blank passphrase was stored";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("빈 passphrase는 저장할 수 없습니다(작업공간이 잠깁니다)."));
    }
    KeyStore::persistIfMissing(ws, blank);  // does nothing
  }
  // Neither write nor persistIfMissing touched the stored key or left another file.
  EXPECT_EQ(readAll(keyFile()), before);
  EXPECT_EQ(files(), QStringList{QStringLiteral("db.key")});
}

TEST_F(KeyStoreFiles, PersistIfMissingWritesOnlyWhenNoKeyIsStored) {
  KeyStore::write(ws, kOld);
  const QByteArray before = readAll(keyFile());
  // A readable key is already stored, so nothing is written and no copy is made.
  KeyStore::persistIfMissing(ws, kNew);
  EXPECT_EQ(readAll(keyFile()), before);
  EXPECT_EQ(backups(), QStringList());

  // A blank db.key counts as no key.
  writeAll(keyFile(), "   ");
  KeyStore::persistIfMissing(ws, kNew);
  EXPECT_EQ(KeyStore::readKeyFile(keyFile()), kNew);

  QFile::remove(keyFile());
  KeyStore::persistIfMissing(ws, kOld);
  EXPECT_EQ(KeyStore::readKeyFile(keyFile()), kOld);
}

#ifndef Q_OS_WIN  // another user is stood for by a second local protector
// A key file this user cannot unprotect and that is not clear text: another
// Windows user's file, or damaged bytes. Every read fails, and none of the
// reading operations replaces it.
TEST_F(KeyStoreFiles, UnreadableKeyFileIsNeverOverwritten) {
  // Dropping the last three bytes leaves a sealed blob that no longer unprotects.
  QByteArray truncated = Dpapi::protect(kOld.toUtf8());
  truncated.chop(3);
  const std::vector<std::pair<const char*, QByteArray>> cases = {
      {"another user's key", otherUser()->protect(kOld.toUtf8())},
      {"cut-off protected key", truncated},
      {"bytes that are not UTF-8", QByteArray("\xC0\xAF\x80 not text \xFF", 14)},
      {"UTF-8 cut in the middle of a character", QByteArray("key\xEC\x9E", 5)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    QDir(ws).removeRecursively();
    QDir().mkpath(ws);
    writeAll(keyFile(), bytes);
    writeProtected(wsFile(QStringLiteral("db.key.bak-20250101_090000_001")), kNew);

    // Every reading path throws FileSystemError here instead of falling back to the readable copy
    // or drawing a new key.
    EXPECT_THROW(KeyStore::readKeyFile(keyFile()), FileSystemError);
    EXPECT_THROW(KeyStore::readRaw(ws), FileSystemError);
    EXPECT_THROW(KeyStore::loadOrCreate(ws), FileSystemError);
    EXPECT_THROW(KeyStore::persistIfMissing(ws, kNew), FileSystemError);

    // The unreadable bytes are still there unchanged, and no other file appeared.
    EXPECT_EQ(readAll(keyFile()), bytes);
    EXPECT_EQ(files(), (QStringList{QStringLiteral("db.key"), QStringLiteral("db.key.bak-20250101_090000_001")}));
  }
}

TEST_F(KeyStoreFiles, ExplicitWriteOverAnUnreadableKeyKeepsItsBytes) {
  // write is an explicit replacement, so it proceeds over a key it cannot read, but it keeps the
  // unreadable bytes unchanged as the copy.
  const QByteArray theirs = otherUser()->protect(kOld.toUtf8());
  writeAll(keyFile(), theirs);
  KeyStore::write(ws, kNew);
  EXPECT_EQ(KeyStore::readRaw(ws), kNew);
  ASSERT_EQ(backups().size(), 1);
  EXPECT_EQ(readAll(wsFile(backups().front())), theirs);
}

namespace {
// Seals like this user but loses a bit on the way to the disk.
class FlakyDiskProtector : public DataProtector {
 public:
  // Wraps a LocalKeyProtector whose key file is the given path.
  explicit FlakyDiskProtector(QString keyPath) : real_(std::move(keyPath)) {}
  QByteArray protect(const QByteArray& bytes) const override {
    QByteArray b = real_.protect(bytes);
    // Flips one bit of the last sealed byte, so what reaches the disk no longer unprotects to what
    // was written.
    b[b.size() - 1] = static_cast<char>(b[b.size() - 1] ^ 0x10);
    return b;
  }
  QByteArray unprotect(const QByteArray& bytes) const override { return real_.unprotect(bytes); }

 private:
  LocalKeyProtector real_;
};
}  // namespace

TEST_F(KeyStoreFiles, ReadBackMismatchKeepsTheOldKey) {
  KeyStore::write(ws, kOld);
  const QByteArray before = readAll(keyFile());
  Dpapi::setProtectorForTesting(std::make_shared<FlakyDiskProtector>(root.file(QStringLiteral("config/talvoren/dpapi.key"))));
  try {
    // Called directly so the read-back check of a single write is tested without the copy step of
    // write.
    KeyStore::_writeAtomic(keyFile(), kNew);
    ADD_FAILURE() << "a key that does not read back was stored";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("db.key 검증 실패(디스크 문제 의심)"));
    // The error names the key file it failed on.
    EXPECT_EQ(e.path(), keyFile());
  }
  // Puts the default protector back for the rest of the binary.
  Dpapi::setProtectorForTesting(nullptr);
  EXPECT_EQ(readAll(keyFile()), before);
  EXPECT_EQ(files(), QStringList{QStringLiteral("db.key")}) << "the transient file is removed";
}

TEST_F(KeyStoreFiles, NoKeyIsStoredWhenProtectionFails) {
  // The configuration folder cannot hold a master key: protection fails, and
  // nothing falls back to the clear form.
  writeAll(root.file(QStringLiteral("config/talvoren")), "a file where the folder should be");
  // Protection cannot set up its key under the configuration folder, so loadOrCreate throws
  // BadStateError and no db.key is written.
  EXPECT_THROW(KeyStore::loadOrCreate(ws), BadStateError);
  EXPECT_EQ(files(), QStringList());
}

#endif

// Strict decoding keeps an embedded NUL and 4-byte characters but refuses overlong forms,
// surrogates, code points above U+10FFFF, lone continuation bytes, cut-off sequences and bytes
// that are never UTF-8.
TEST(KeyStoreUtf8, StrictDecodingRefusesMalformedSequences) {
  const std::vector<std::pair<QByteArray, bool>> cases = {
      {QByteArray("plain ascii"), true},
      {QByteArray("\xEC\x9E\x91\xEC\x97\x85"), true},          // 작업
      {QByteArray("\xF0\x9F\x94\x91"), true},                  // U+1F511
      {QByteArray("nul\0inside", 10), true},
      {QByteArray("\xC0\xAF"), false},                         // overlong "/"
      {QByteArray("\xE0\x80\xAF"), false},                     // overlong
      {QByteArray("\xED\xA0\x80"), false},                     // surrogate
      {QByteArray("\xF4\x90\x80\x80"), false},                 // above U+10FFFF
      {QByteArray("\x80"), false},                             // lone continuation
      {QByteArray("abc\xE4\xB8"), false},                      // cut off
      {QByteArray("\xFF\xFETVP1"), false},
  };
  for (const auto& [bytes, valid] : cases) {
    SCOPED_TRACE(bytes.toHex().toStdString());
    EXPECT_EQ(decodeUtf8Strict(bytes).has_value(), valid);
  }
}
