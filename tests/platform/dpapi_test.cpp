/*
 * Exercises Dpapi on platforms other than Windows, where it seals bytes with a 32-byte master key
 * file kept in a configuration folder under the fixture's root. Sealed output is a six-byte
 * header, a 12-byte nonce, the ciphertext and a 16-byte tag, and unprotect must reject damaged
 * bytes, a foreign key or clear text with BadStateError. The fixture's otherUser() gives a second
 * protector whose seals this key cannot open. setProtectorForTesting makes Dpapi use such a
 * protector in place of the platform path until it is reset with nullptr.
 */
#include "platform/dpapi.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include "data/workspace/key_store.h"
#include "support/store_fixture.h"

using namespace talvoren;
using talvoren::test::readAll;
using talvoren::test::writeAll;

#ifndef Q_OS_WIN

namespace {

class DpapiLocal : public talvoren::test::StoreFixture {
 protected:
  QString masterKey() const { return root.file(QStringLiteral("config/talvoren/dpapi.key")); }

  // Passes only when the call throws BadStateError with exactly this message; a normal return
  // fails, and any other exception type escapes and fails the test.
  static void expectCallFailed(const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "the call did not fail";
    } catch (const BadStateError& e) {
      EXPECT_STREQ(e.what(), "DPAPI call failed");
    }
  }
};

}  // namespace

TEST_F(DpapiLocal, RoundTripsThroughTheSealedForm) {
  // Runs once with a passphrase-like value and once with empty input, so a zero-length clear text
  // must also seal and open.
  for (const QByteArray& clear : {QByteArray("K7x_passphrase-44-characters-long-text-abc="), QByteArray()}) {
    const QByteArray sealed = Dpapi::protect(clear);
    EXPECT_TRUE(sealed.startsWith(QByteArray("\xFF\xFETVP1", 6)));
    // Size is header 6 + nonce 12 + clear text + tag 16: 34 bytes for the empty case, 77 for the
    // 43-character passphrase.
    EXPECT_EQ(sealed.size(), 6 + 12 + clear.size() + 16);
    EXPECT_FALSE(decodeUtf8Strict(sealed)) << "sealed bytes must never pass for a clear-text file";
    if (!clear.isEmpty()) EXPECT_FALSE(sealed.contains(clear.left(8)));
    EXPECT_NE(Dpapi::protect(clear), sealed) << "every seal draws a new nonce";
    EXPECT_EQ(Dpapi::unprotect(sealed), clear);
  }
}

TEST_F(DpapiLocal, MasterKeyIsAPrivateFileInTheConfigurationFolder) {
  // The key file is made by the first protect, not by the fixture.
  EXPECT_FALSE(QFileInfo::exists(masterKey()));
  Dpapi::protect("x");
  const QByteArray key = readAll(masterKey());
  EXPECT_EQ(key.size(), 32);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(masterKey()).constData(), &st), 0);
  // Only the owner's read and write bits may be set.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The same key serves every later call; nothing lands in the workspace.
  Dpapi::protect("y");
  EXPECT_EQ(readAll(masterKey()), key);
  // ws is the fixture's workspace folder, which must stay empty even of hidden entries.
  EXPECT_EQ(QDir(ws).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TEST_F(DpapiLocal, AnotherUsersBytesCannotBeUnprotected) {
  // Sealed under the other protector's key, which does not match this user's master key, so
  // opening it here must fail.
  const QByteArray theirs = otherUser()->protect("their secret");
  Dpapi::protect("ours");  // this user has a master key too
  expectCallFailed([&] { Dpapi::unprotect(theirs); });
  EXPECT_EQ(otherUser()->unprotect(theirs), QByteArray("their secret"));
}

TEST_F(DpapiLocal, DamagedBytesFailTheCall) {
  const QByteArray sealed = Dpapi::protect("a passphrase of some length");
  auto flip = [&](int at) {
    QByteArray b = sealed;
    // Flips the low bit of one byte: index 5 lies in the six-byte header, 8 in the nonce (bytes 6
    // to 17), 20 in the 27-byte ciphertext (bytes 18 to 44), and the last byte in the tag.
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return b;
  };
  // The short inputs fall below the fixed 34 bytes of overhead or lack just one byte; the
  // clear-text case does not start with the header at all.
  const std::vector<std::pair<const char*, QByteArray>> cases = {
      {"empty", QByteArray()},
      {"header only", sealed.left(6)},
      {"cut short by one byte", sealed.chopped(1)},
      {"tag missing", sealed.chopped(16)},
      {"header changed", flip(5)},
      {"nonce changed", flip(8)},
      {"ciphertext changed", flip(20)},
      {"tag changed", flip(static_cast<int>(sealed.size()) - 1)},
      {"clear text", QByteArray("a passphrase of some length")},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    expectCallFailed([&] { Dpapi::unprotect(bytes); });
  }
}

TEST_F(DpapiLocal, UnprotectNeverCreatesAMasterKey) {
  const QByteArray theirs = otherUser()->protect("x");
  expectCallFailed([&] { Dpapi::unprotect(theirs); });
  // A failed unprotect must leave no key file behind, so reading sealed bytes never creates key
  // material.
  EXPECT_FALSE(QFileInfo::exists(masterKey()));
}

TEST_F(DpapiLocal, APlantedLinkIsNeverFollowed) {
  QDir().mkpath(QFileInfo(masterKey()).absolutePath());
  const QString planted = root.file(QStringLiteral("planted.key"));
  const QByteArray known(32, 'k');  // a key the planter knows
  writeAll(planted, known);
  // masterKey() becomes a symlink to a file whose contents are known; protect must fail rather
  // than use or overwrite a key through it.
  ASSERT_TRUE(QFile::link(planted, masterKey()));
  expectCallFailed([&] { Dpapi::protect("secret"); });
  EXPECT_EQ(readAll(planted), known);

  // A dangling link is not written through either.
  QFile::remove(masterKey());
  const QString target = root.file(QStringLiteral("would_be_created.key"));
  // A link whose target does not exist would make that target file if a create followed it.
  ASSERT_TRUE(QFile::link(target, masterKey()));
  expectCallFailed([&] { Dpapi::protect("secret"); });
  EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(DpapiLocal, AnUnusableMasterKeyIsNeverReplaced) {
  // A key file of the wrong length makes protect fail, and the file is kept as it was instead of
  // being replaced by a new key.
  writeAll(masterKey(), "too short");
  expectCallFailed([&] { Dpapi::protect("secret"); });
  EXPECT_EQ(readAll(masterKey()), QByteArray("too short"));
}

TEST_F(DpapiLocal, ATestProtectorStandsInForThePlatform) {
  Dpapi::setProtectorForTesting(otherUser());
  const QByteArray sealed = Dpapi::protect("x");
  EXPECT_EQ(Dpapi::unprotect(sealed), QByteArray("x"));
  // While the test protector is set, no master key file is made.
  EXPECT_FALSE(QFileInfo::exists(masterKey()));
  Dpapi::setProtectorForTesting(nullptr);
  // After the reset the platform path is used again, and it cannot open bytes the test protector
  // sealed.
  expectCallFailed([&] { Dpapi::unprotect(sealed); });
}

#endif
