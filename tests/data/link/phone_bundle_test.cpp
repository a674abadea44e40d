/*
 * Tests how a phone bundle is read. decodePhoneKeys sorts each keys.json member into Text, Absent
 * (missing or null) or NotText, and throws PhoneJsonError when the input is no JSON object.
 * decodePhoneManifest keeps only fields of the right type, decodeFileKey takes either Base64
 * alphabet, and findPhoneEntries picks archive entries by normalised name.
 */
#include "data/link/phone_bundle.h"

#include <gtest/gtest.h>

#include "core/zip_archive.h"
#include "support/test_support.h"

using namespace talvoren;
using Kind = talvoren::PhoneKeyMember::Kind;

namespace {

TEST(PhoneBundle, KeysMembersAreTextAbsentOrOfAnotherType) {
  struct Case {
    QByteArray json;
    PhoneKeyMember passphrase, fileKey;
  };
  // A null counts as Absent, not NotText; an empty string is still Text, and unknown members such
  // as "extra" are ignored.
  const std::vector<Case> cases = {
      {R"({"db_passphrase":"P","file_key":"QUJD"})", {Kind::Text, "P"}, {Kind::Text, "QUJD"}},
      {R"({"db_passphrase":"","file_key":null})", {Kind::Text, ""}, {Kind::Absent, {}}},
      {R"({})", {Kind::Absent, {}}, {Kind::Absent, {}}},
      {R"({"db_passphrase":42,"file_key":["x"]})", {Kind::NotText, {}}, {Kind::NotText, {}}},
      {R"({"db_passphrase":"비밀","extra":1})", {Kind::Text, QString::fromUtf8("비밀")}, {Kind::Absent, {}}},
  };
  for (const Case& c : cases) {
    const PhoneKeys keys = decodePhoneKeys(c.json);
    EXPECT_EQ(keys.dbPassphrase, c.passphrase) << c.json.toStdString();
    EXPECT_EQ(keys.fileKey, c.fileKey) << c.json.toStdString();
  }
  // nonEmpty gives a value only for Text that is not empty; NotText keeps nothing even when it
  // holds text.
  EXPECT_EQ(PhoneKeyMember({Kind::Text, ""}).nonEmpty(), std::nullopt);
  EXPECT_EQ(PhoneKeyMember({Kind::Text, "k"}).nonEmpty(), QString("k"));
  EXPECT_EQ(PhoneKeyMember({Kind::NotText, "k"}).nonEmpty(), std::nullopt);

  // Broken JSON, an array, a bare string and empty input all throw, with a message starting
  // "keys.json: ".
  for (const QByteArray bad : {QByteArray("{broken"), QByteArray("[1]"), QByteArray("\"text\""), QByteArray()}) {
    try {
      decodePhoneKeys(bad);
      ADD_FAILURE() << bad.toStdString();
    } catch (const PhoneJsonError& e) {
      EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("keys.json: ")) << e.what();
    }
  }
}

TEST(PhoneBundle, TheManifestGivesItsTextsAndATimeOnlyWhenTheyAreThere) {
  const PhoneManifest m =
      decodePhoneManifest(R"({"app":"fernquill","sessionId":"s1","createdAt":"2025-03-01T09:15:02.042"})");
  EXPECT_EQ(m.app, QString("fernquill"));
  EXPECT_EQ(m.sessionId, QString("s1"));
  ASSERT_TRUE(m.createdAt);
  // A time without zone or offset compares equal to a local QDateTime, milliseconds included.
  EXPECT_EQ(*m.createdAt, QDateTime(QDate(2025, 3, 1), QTime(9, 15, 2, 42)));

  // Numbers for text fields and an unparsable time each give nullopt rather than a throw.
  const PhoneManifest other = decodePhoneManifest(R"({"app":1,"sessionId":7,"createdAt":"yesterday"})");
  EXPECT_EQ(other.app, std::nullopt);
  EXPECT_EQ(other.sessionId, std::nullopt);
  EXPECT_EQ(other.createdAt, std::nullopt);
  // An empty session id still counts as present.
  EXPECT_EQ(decodePhoneManifest(R"({"sessionId":""})").sessionId, QString(""));
  EXPECT_THROW(decodePhoneManifest("[]"), PhoneJsonError);
}

TEST(PhoneBundle, FileKeysDecodeFromEitherBase64Alphabet) {
  const QByteArray key = QByteArray::fromHex("fbff00112233445566778899aabbccddeeff00112233445566778899aabbccdd");
  EXPECT_EQ(decodeFileKey(QString::fromLatin1(key.toBase64())), key);
  // Surrounding space and newline are trimmed before decoding.
  EXPECT_EQ(decodeFileKey(" " + QString::fromLatin1(key.toBase64(QByteArray::Base64UrlEncoding)) + "\n"), key);
  EXPECT_EQ(decodeFileKey("@@not base64@@"), std::nullopt);
  EXPECT_EQ(decodeFileKey(QString::fromUtf8("키")), std::nullopt);
}

TEST(PhoneBundle, EntriesAreFoundByTheirNormalisedNamesFoldersLeftOut) {
  test::TempDir dir;
  const QString path = dir.file("phone.zip");
  {
    // The writer lives in its own scope, so it is gone before ZipReader opens the file.
    ZipWriter zip(path);
    zip.addBytes("keys.json", "first", ZipCompression::stored());
    // Only a folder entry has the database's name, so found.database stays empty.
    zip.addDirectory("counseling.db/");
    // Backslashes count as slashes, so this reads as recordings/s1/chunk_0.enc.
    zip.addBytes("recordings\\s1\\chunk_0.enc", "a", ZipCompression::stored());
    zip.addBytes("manifest.json", "{}", ZipCompression::stored());
    // Only a top-level keys.json counts, and the first one, "first", wins.
    zip.addBytes("other/keys.json", "not it", ZipCompression::stored());
    zip.addDirectory("recordings/s2/");
    zip.addBytes("recordings/s2/chunk_0.enc", "b", ZipCompression::stored());
    // A name that merely starts with "recordings" is not inside that folder.
    zip.addBytes("recordingsX/chunk.enc", "not a recording", ZipCompression::stored());
    // The trailing backslash makes this a folder name, so it is left out.
    zip.addBytes("keys.json\\", "a folder", ZipCompression::stored());
    // The ".." part stays in the name, and the entry is listed as a recording.
    zip.addBytes("recordings/../keys.json", "found, placed by whoever extracts it", ZipCompression::stored());
    zip.commit();
  }
  const ZipReader zip(path);
  const PhoneZipEntries found = findPhoneEntries(zip);
  EXPECT_FALSE(found.database);
  ASSERT_TRUE(found.keys);
  EXPECT_EQ(zip.read(*found.keys, 100), "first");
  ASSERT_TRUE(found.manifest);
  QStringList names;
  for (const ZipEntry& e : found.recordings) names << e.normalizedName();
  // Recordings keep their archive order.
  EXPECT_EQ(names, QStringList({"recordings/s1/chunk_0.enc", "recordings/s2/chunk_0.enc", "recordings/../keys.json"}));
}

}  // namespace
