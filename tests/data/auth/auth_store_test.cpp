/*
 * Checks AuthStore's session file. Write stores a marker byte 1 followed by the DPAPI-protected
 * compact JSON of the session, and read returns the session or nullopt. A file whose marker is not
 * 1 is read as clear JSON and rewritten in protected form. Damaged files give nullopt and are left
 * byte for byte. A protector that throws makes write do nothing and leaves clear files as they
 * were; only file-system failures in write and clear raise exceptions.
 */
#include "data/auth/auth_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "platform/dpapi.h"
#include "platform/errors.h"
#include "support/store_fixture.h"

using namespace talvoren;
using talvoren::test::readAll;
using talvoren::test::writeAll;

namespace {

const AuthSession kSession{QStringLiteral("access-TOKEN-1"), QStringLiteral("refresh-TOKEN-1"),
                           QStringLiteral("user@example.com")};
// The exact bytes write must protect: keys in the order a, r, e, no spaces, and the email as a
// string or null.
const QByteArray kSessionJson = R"({"a":"access-TOKEN-1","r":"refresh-TOKEN-1","e":"user@example.com"})";

// Neither protects nor unprotects: a user profile whose data protection is
// broken.
class FailingProtector : public DataProtector {
 public:
  // Both calls throw, so installing this through Dpapi::setProtectorForTesting forces every
  // protection to fail.
  QByteArray protect(const QByteArray&) const override { throw BadStateError("DPAPI call failed"); }
  QByteArray unprotect(const QByteArray&) const override { throw BadStateError("DPAPI call failed"); }
};

// Prefixes one marker byte, e.g. marked(0, "{}") gives the three bytes 0x00, '{', '}'.
QByteArray marked(char marker, const QByteArray& rest) { return QByteArray(1, marker) + rest; }

class AuthStoreTest : public talvoren::test::StoreFixture {
 public:
  // Bytes another user of this PC protected.
  QByteArray protectedByAnotherUser(const QByteArray& bytes) const { return otherUser()->protect(bytes); }

 protected:
  QString sessionFile() const { return root.file(QStringLiteral("support/auth/session.bin")); }
  // Hidden and System files are listed too, so any leftover temporary file makes the comparisons
  // fail.
  QStringList authFolder() const {
    return QDir(QFileInfo(sessionFile()).absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System);
  }
  AuthStore store;
};

TEST_F(AuthStoreTest, LivesInTheAuthFolderOfApplicationSupport) {
  EXPECT_EQ(store.path(), sessionFile());
  EXPECT_TRUE(QFileInfo(QFileInfo(sessionFile()).absolutePath()).isDir()) << "the folder is made when the path is needed";
  EXPECT_FALSE(store.read());
  EXPECT_EQ(authFolder(), QStringList()) << "reading no file creates none";
}

TEST_F(AuthStoreTest, WritesMarkerOneAndTheProtectedJsonExactly) {
  // The second session has a quote to escape, a slash left as it is, and no email, which is
  // written as JSON null.
  for (const AuthSession& session :
       {kSession, AuthSession{QStringLiteral("a\"1"), QStringLiteral("r/2"), std::nullopt}}) {
    store.write(session);
    const QByteArray bytes = readAll(sessionFile());
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_EQ(bytes.at(0), 1);
    EXPECT_FALSE(bytes.contains(session.accessToken.toUtf8()));
    EXPECT_FALSE(bytes.contains(session.refreshToken.toUtf8()));
    // mid(1) drops the marker; the rest must unprotect to exactly the expected JSON.
    const QByteArray clear = Dpapi::unprotect(bytes.mid(1));
    if (session.email)
      EXPECT_EQ(clear, kSessionJson);
    else
      EXPECT_EQ(clear, QByteArray(R"({"a":"a\"1","r":"r/2","e":null})"));
    EXPECT_EQ(store.read(), session);
    EXPECT_EQ(readAll(sessionFile()), bytes) << "reading the protected form never changes the file";
    EXPECT_EQ(authFolder(), QStringList{"session.bin"}) << "no transient file is left";
  }
}

struct DamagedCase {
  const char* name;
  // Builds the file contents; it takes the fixture because the other-user case needs its second
  // protector.
  std::function<QByteArray(const AuthStoreTest&)> bytes;
};

class AuthStoreDamaged : public AuthStoreTest, public ::testing::WithParamInterface<DamagedCase> {};

const std::vector<DamagedCase>& damagedCases() {
  // Each case must make read return nullopt. The cases cover a file with no payload after the
  // marker, a payload this user cannot unprotect, JSON that lacks a field or has one of the wrong
  // type, JSON that is not an object, and bytes that are not UTF-8.
  static const std::vector<DamagedCase> cases = {
      {"ZeroBytes", [](const auto&) { return QByteArray(); }},
      {"MarkerOnly", [](const auto&) { return marked(1, {}); }},
      {"MarkerOneGarbage", [](const auto&) { return marked(1, "\x13\x99garbage that was never protected"); }},
      {"MarkerOneAnotherUsersBytes",
       [](const AuthStoreTest& f) { return marked(1, f.protectedByAnotherUser(kSessionJson)); }},
      {"MarkerOneProtectedNonJson", [](const auto&) { return marked(1, Dpapi::protect("not json")); }},
      {"MarkerOneProtectedWithoutR",
       [](const auto&) { return marked(1, Dpapi::protect(R"({"a":"access-TOKEN-1","e":null})")); }},
      {"ClearWithoutR", [](const auto&) { return marked(0, R"({"a":"access-TOKEN-1","e":null})"); }},
      {"ClearWithoutE", [](const auto&) { return marked(0, R"({"a":"access-TOKEN-1","r":"refresh-TOKEN-1"})"); }},
      {"ClearNumberToken", [](const auto&) { return marked(0, R"({"a":1,"r":"refresh-TOKEN-1","e":null})"); }},
      {"ClearNumberEmail", [](const auto&) { return marked(0, R"({"a":"x","r":"y","e":5})"); }},
      {"ClearArray", [](const auto&) { return marked(0, R"(["access-TOKEN-1","refresh-TOKEN-1",null])"); }},
      {"ClearBrokenJson", [](const auto&) { return marked(0, R"({"a":"access-TOKEN-1","r":)"); }},
      {"ClearInvalidUtf8", [](const auto&) { return marked(0, "{\"a\":\"\xC0\xAF\",\"r\":\"y\",\"e\":null}"); }},
      {"JsonWithoutMarker", [](const auto&) { return kSessionJson; }},  // its "{" is taken as the marker
  };
  return cases;
}

// The file must survive unchanged, so reading a damaged session never deletes or rewrites it.
TEST_P(AuthStoreDamaged, RestoresSignedOutAndLeavesTheFile) {
  const QByteArray bytes = GetParam().bytes(*this);
  writeAll(sessionFile(), bytes);
  EXPECT_EQ(store.read(), std::nullopt);
  EXPECT_EQ(readAll(sessionFile()), bytes);
  EXPECT_TRUE(QFileInfo::exists(sessionFile()));
}

// Names each instance after its case, so a failure reads as …/ZeroBytes.
INSTANTIATE_TEST_SUITE_P(Files, AuthStoreDamaged, ::testing::ValuesIn(damagedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthStoreTest, ClearFormRestoresAndIsRewrittenProtected) {
  // Markers 0 and 2 both take the clear path.
  for (const char marker : {'\0', '\x02'}) {
    writeAll(sessionFile(), marked(marker, kSessionJson));
    // The first read returns the session and replaces the clear file with marker 1 plus protected
    // bytes; the second read finds it protected and leaves it alone.
    EXPECT_EQ(store.read(), kSession);
    const QByteArray after = readAll(sessionFile());
    ASSERT_FALSE(after.isEmpty());
    EXPECT_EQ(after.at(0), 1);
    EXPECT_FALSE(after.contains("access-TOKEN-1"));
    EXPECT_FALSE(after.contains("refresh-TOKEN-1"));
    EXPECT_EQ(Dpapi::unprotect(after.mid(1)), kSessionJson);
    EXPECT_EQ(store.read(), kSession);
    EXPECT_EQ(readAll(sessionFile()), after) << "once protected, reading leaves it alone";
    EXPECT_EQ(authFolder(), QStringList{"session.bin"});
  }
}

TEST_F(AuthStoreTest, ClearFormStaysAsItWasWhenProtectionFails) {
  const QByteArray clear = marked(0, R"({"a":"access-TOKEN-1","r":"refresh-TOKEN-1","e":null})");
  writeAll(sessionFile(), clear);
  // With protection broken, the clear file still yields its session on every read, and the rewrite
  // is skipped without leaving a temporary file.
  Dpapi::setProtectorForTesting(std::make_shared<FailingProtector>());
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(store.read(), (AuthSession{"access-TOKEN-1", "refresh-TOKEN-1", std::nullopt}));
    EXPECT_EQ(readAll(sessionFile()), clear);
  }
  EXPECT_EQ(authFolder(), QStringList{"session.bin"});
}

TEST_F(AuthStoreTest, FailedProtectionWritesNothingAndReturns) {
  Dpapi::setProtectorForTesting(std::make_shared<FailingProtector>());
  // Protection fails before anything reaches the disk, so no file appears and write does not
  // throw.
  EXPECT_NO_THROW(store.write(kSession));
  EXPECT_EQ(authFolder(), QStringList());

  // Over an older file: that one stays exactly as it was.
  Dpapi::setProtectorForTesting(nullptr);
  store.write(AuthSession{"old-a", "old-r", std::nullopt});
  const QByteArray old = readAll(sessionFile());
  Dpapi::setProtectorForTesting(std::make_shared<FailingProtector>());
  EXPECT_NO_THROW(store.write(kSession));
  EXPECT_EQ(readAll(sessionFile()), old);
  EXPECT_EQ(authFolder(), QStringList{"session.bin"});
}

TEST_F(AuthStoreTest, FailedWriteThrows) {
  // The parent path is a plain file, so the folder cannot be made and write throws instead of
  // returning quietly.
  const AuthStore blocked(root.file(QStringLiteral("not-a-folder/session.bin")));
  writeAll(root.file(QStringLiteral("not-a-folder")), "a file where the folder should be");
  EXPECT_ANY_THROW(blocked.write(kSession));
}

TEST_F(AuthStoreTest, ClearDeletesTheFileAndFailsLoudly) {
  EXPECT_NO_THROW(store.clear()) << "no file is no failure";
  store.write(kSession);
  store.clear();
  EXPECT_FALSE(QFileInfo::exists(sessionFile()));
  EXPECT_EQ(store.read(), std::nullopt);

  // Something that cannot be deleted: a folder with a file in it.
  QDir().mkpath(sessionFile());
  writeAll(sessionFile() + QStringLiteral("/inside"), "x");
  EXPECT_THROW(store.clear(), FileSystemError);
  EXPECT_TRUE(QFileInfo::exists(sessionFile()));
}

}  // namespace
