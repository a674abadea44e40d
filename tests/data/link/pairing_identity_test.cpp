/*
 * Checks how the pairing identity is kept and shared. PairingIdentityStore::load makes a
 * 16-hex-digit id and a 32-byte key when no usable file exists, writes them as compact JSON sealed
 * with Dpapi, and gives the same pair back on later loads. A clear-form file is taken once and
 * resealed, and a malformed one is replaced. Further tests pin the strict URL-safe key decoding,
 * the link text built from host, port, key and id, and its parser. They also cover the IPv4-first
 * order of several links and which local addresses are offered.
 */
#include "data/link/pairing_identity.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "platform/app_paths.h"
#include "platform/dpapi.h"
#include "support/store_fixture.h"
#include "support/test_support.h"

namespace talvoren {
namespace {

class PairingIdentityTest : public test::StoreFixture {
 protected:
  QString path() const { return PairingIdentityStore::defaultPath(); }

  // The JSON the file holds once unprotected.
  QJsonObject stored() const {
    // The file holds sealed bytes, so they must pass through Dpapi::unprotect before parsing;
    // parsing the raw file would give an empty object.
    const QByteArray json = Dpapi::unprotect(test::readAll(path()));
    return QJsonDocument::fromJson(json).object();
  }
};

// A fixed key keeps the expected texts stable: 32 bytes are ten 3-byte groups plus 2 bytes, so
// they encode to 44 characters ending in one '='.
const QByteArray kKey32 = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

TEST_F(PairingIdentityTest, TheFileIsInTheSupportFolder) {
  EXPECT_EQ(path(), AppPaths::applicationSupport() + "/talvoren_wireless.json");
}

TEST_F(PairingIdentityTest, ANewIdentityIsStoredProtectedAndLoadedAgain) {
  const PairingIdentity first = PairingIdentityStore::load();
  // The id must be exactly 16 lowercase hex digits; a failing id is printed with the message.
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{16}$").match(first.id).hasMatch()) << first.id.toStdString();
  EXPECT_EQ(first.key.size(), 32);
  // Protected on disk: the clear JSON is not in the file.
  EXPECT_FALSE(test::readAll(path()).contains("\"id\""));
  const QByteArray json = Dpapi::unprotect(test::readAll(path()));
  // Comparing whole bytes pins the member order (id, then k), the compact form without spaces and
  // the key in the URL-safe alphabet.
  EXPECT_EQ(json, QByteArray("{\"id\":\"") + first.id.toLatin1() + "\",\"k\":\"" +
                      first.key.toBase64(QByteArray::Base64UrlEncoding) + "\"}");
  const PairingIdentity again = PairingIdentityStore::load();
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.key, first.key);
#ifndef Q_OS_WIN
  // Outside Windows the file is readable and writable by its owner only.
  EXPECT_EQ(test::modeOf(path()), 0600);
#endif
}

TEST_F(PairingIdentityTest, AClearFormFileIsReadOnceAndRewrittenProtected) {
  const QByteArray clear = "{\"id\":\"0123456789abcdef\",\"k\":\"" + kKey32.toBase64(QByteArray::Base64UrlEncoding) + "\"}";
  test::writeAll(path(), clear);
  const PairingIdentity id = PairingIdentityStore::load();
  EXPECT_EQ(id.id, "0123456789abcdef");
  EXPECT_EQ(id.key, kKey32);
  // The file bytes change yet unseal to exactly the clear text, so the rewrite keeps the content
  // and only adds the seal; the third load reads that sealed form.
  EXPECT_NE(test::readAll(path()), clear);
  EXPECT_EQ(Dpapi::unprotect(test::readAll(path())), clear);
  EXPECT_EQ(PairingIdentityStore::load().id, "0123456789abcdef");
}

TEST_F(PairingIdentityTest, AnUnusableFileGivesANewIdentity) {
  const QByteArray k = kKey32.toBase64(QByteArray::Base64UrlEncoding);
  // Sixteen 0xfb 0xff pairs make 32 bytes whose standard Base64 holds '+' and '/', so only the
  // alphabet makes this key unusable.
  const QByteArray kStd = QByteArray::fromHex("fbff").repeated(16).toBase64();  // "+" and "/"
  // 31 and 33 bytes are valid Base64 but of the wrong length.
  const QByteArray k31 = kKey32.left(31).toBase64(QByteArray::Base64UrlEncoding);
  const QByteArray k33 = (kKey32 + "x").toBase64(QByteArray::Base64UrlEncoding);
  QByteArray unpadded = k;
  // Dropping the final '=' leaves 43 characters, which strict decoding refuses.
  unpadded.chop(1);
  QByteArray strayBits = k;
  // In a 44-character key, index 43 is the '=' and index 42 carries two spare bits below its data
  // bits; 'B' sets one of them, so the text still decodes but is not the canonical encoding.
  strayBits[42] = 'B';  // "8=" with the low bits set: not the canonical text
  struct Case {
    const char* name;
    QByteArray clear;
  };
  const Case cases[] = {
      {"not JSON", "{\"id\":"},
      {"an array", "[\"0123456789abcdef\"]"},
      {"empty id", "{\"id\":\"\",\"k\":\"" + k + "\"}"},
      {"id not text", "{\"id\":12,\"k\":\"" + k + "\"}"},
      {"no key", "{\"id\":\"0123456789abcdef\"}"},
      {"31-byte key", "{\"id\":\"0123456789abcdef\",\"k\":\"" + k31 + "\"}"},
      {"33-byte key", "{\"id\":\"0123456789abcdef\",\"k\":\"" + k33 + "\"}"},
      {"standard alphabet", "{\"id\":\"0123456789abcdef\",\"k\":\"" + kStd + "\"}"},
      {"padding missing", "{\"id\":\"0123456789abcdef\",\"k\":\"" + unpadded + "\"}"},
      {"stray bits", "{\"id\":\"0123456789abcdef\",\"k\":\"" + strayBits + "\"}"},
      {"a space in the key", "{\"id\":\"0123456789abcdef\",\"k\":\" " + k.mid(1) + "\"}"},
  };
  // Each case is written unsealed; load must drop it, make a new identity and save that.
  for (const Case& c : cases) {
    test::writeAll(path(), c.clear);
    const PairingIdentity id = PairingIdentityStore::load();
    EXPECT_NE(id.id, "0123456789abcdef") << c.name;
    EXPECT_EQ(id.key.size(), 32) << c.name;
    EXPECT_NE(id.key, kKey32) << c.name;
    // The new identity is what the file now holds.
    EXPECT_EQ(stored().value("id").toString(), id.id) << c.name;
  }
}

#ifndef Q_OS_WIN
// Once the Dpapi protector is switched to the one otherUser() returns, the file sealed before is
// of no use and load answers a new id and key.
TEST_F(PairingIdentityTest, AnotherUsersFileGivesANewIdentity) {
  const PairingIdentity mine = PairingIdentityStore::load();
  Dpapi::setProtectorForTesting(otherUser());
  const PairingIdentity theirs = PairingIdentityStore::load();
  EXPECT_NE(theirs.id, mine.id);
  EXPECT_NE(theirs.key, mine.key);
}
#endif

TEST_F(PairingIdentityTest, AFailedWriteKeepsTheIdentityForTheRun) {
  // A folder where the file should be: it cannot be written.
  QDir().mkpath(path());
  const PairingIdentity id = PairingIdentityStore::load();
  EXPECT_TRUE(id.valid());
}

TEST(PairingKeyTest, StrictDecoding) {
  const QString good = QString::fromLatin1(kKey32.toBase64(QByteArray::Base64UrlEncoding));
  EXPECT_EQ(good.size(), 44);
  EXPECT_EQ(decodePairingKeyStrict(good), kKey32);
  EXPECT_EQ(encodePairingKey(kKey32), good);
  // The decoder itself takes any length: four characters give 3 bytes, and '-' and '_' are read as
  // URL-safe letters.
  EXPECT_EQ(decodePairingKeyStrict("-_-_"), QByteArray::fromHex("fbffbf"));
  EXPECT_EQ(decodePairingKeyStrict("YWI="), QByteArray("ab"));
  // "YWJ=" has stray low bits in its last character.
  for (const QString bad : {QString(), QStringLiteral("===="), QStringLiteral("abc"), QStringLiteral("ab+/"),
                            QStringLiteral("ab=c"), QStringLiteral("a==="), QStringLiteral("ab\ncd=="),
                            QStringLiteral("YWJ="), QStringLiteral("한글ab")})
    EXPECT_FALSE(decodePairingKeyStrict(bad).has_value()) << bad.toStdString();
}

TEST(PairingLinkTest, LinkFormatAndParsing) {
  const PairingIdentity id{QStringLiteral("00ff00ff00ff00ff"), kKey32};
  const QString k = QString::fromLatin1(kKey32.toBase64(QByteArray::Base64UrlEncoding));
  // The host goes in as given, IPv6 without brackets, and the query order is host, port, k, id.
  EXPECT_EQ(pairingLink("192.168.0.7", 8724, id),
            "talvoren://pair?host=192.168.0.7&port=8724&k=" + k + "&id=00ff00ff00ff00ff");
  EXPECT_EQ(pairingLink("2001:db8::1", 8724, id),
            "talvoren://pair?host=2001:db8::1&port=8724&k=" + k + "&id=00ff00ff00ff00ff");
  const auto parts = parsePairingLink(pairingLink("2001:db8::1", 40001, id));
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->host, "2001:db8::1");
  EXPECT_EQ(parts->port, 40001);
  EXPECT_EQ(parts->key, kKey32);
  EXPECT_EQ(parts->id, id.id);
  // Refused: no k, another scheme, port 0, and a key of 3 bytes ("abcd") instead of 32.
  for (const QString bad : {QStringLiteral("talvoren://pair?host=a&port=1&id=x"),
                            QStringLiteral("http://pair?host=a&port=1&k=") + k + "&id=x",
                            QStringLiteral("talvoren://pair?host=a&port=0&k=") + k + "&id=x",
                            QStringLiteral("talvoren://pair?host=a&port=1&k=abcd&id=x")})
    EXPECT_FALSE(parsePairingLink(bad)) << bad.toStdString();
}

TEST(PairingLinkTest, IPv4LinksComeFirstInTheirOrder) {
  const PairingIdentity id{QStringLiteral("00ff00ff00ff00ff"), kKey32};
  // IPv4 addresses come first in the order given, then IPv6 ones in the order given.
  const QStringList links =
      pairingLinks({"fd00::1", "10.0.0.2", "2001:db8::5", "192.168.0.7", "172.16.1.1"}, 8724, id);
  QStringList hosts;
  for (const QString& l : links) hosts << parsePairingLink(l)->host;
  EXPECT_EQ(hosts, (QStringList{"10.0.0.2", "192.168.0.7", "172.16.1.1", "fd00::1", "2001:db8::5"}));
}

TEST(PairingLinkTest, LocalAddressesLeaveOutLoopbackAndLinkLocal) {
  // The list comes from this machine's interfaces, so the loop may check any number of addresses,
  // none included.
  for (const QString& a : localNetworkAddresses()) {
    EXPECT_FALSE(a.startsWith("127.")) << a.toStdString();
    EXPECT_NE(a, "::1");
    EXPECT_FALSE(a.startsWith("169.254.")) << a.toStdString();
    EXPECT_FALSE(a.startsWith("fe80", Qt::CaseInsensitive)) << a.toStdString();
    EXPECT_FALSE(a.contains('%')) << a.toStdString();
  }
}

}  // namespace
}  // namespace talvoren
