#include "data/workspace/file_cipher.h"

#include <gtest/gtest.h>

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/test_support.h"

namespace talvoren {
namespace {

using test::readAll;
using test::TempDir;
using test::writeAll;

// Test case 15 of the published GCM test vectors (McGrew and Viega): AES-256,
// 96-bit IV, no associated data, four blocks of plaintext.
const QByteArray kKey = QByteArray::fromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
const QByteArray kNonce = QByteArray::fromHex("cafebabefacedbaddecaf888");
const QByteArray kPlain = QByteArray::fromHex(
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
const QByteArray kCipher = QByteArray::fromHex(
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
    "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad");
const QByteArray kTag = QByteArray::fromHex("b094dac5d93471bdec1a502270e3cc6c");

// Test case 13 of the same vectors: AES-256, zero key and IV, empty text.
const QByteArray kEmptyCase = QByteArray(12, '\0') + QByteArray::fromHex("530f8afbc74536b9a963b4f1c4cb738b");

TEST(FileCipher, DecryptsThePublishedVector) {
  const FileCipher cipher(kKey);
  EXPECT_EQ(cipher.decryptBytes(kNonce + kCipher + kTag), kPlain);
  EXPECT_EQ(FileCipher(QByteArray(32, '\0')).decryptBytes(kEmptyCase), QByteArray());
}

TEST(FileCipher, RefusesDamagedShortOrForeignInput) {
  const FileCipher cipher(kKey);
  const QByteArray good = kNonce + kCipher + kTag;
  for (int pos : {0, 11, 12, 40, int(good.size()) - 16, int(good.size()) - 1}) {
    QByteArray bad = good;
    bad[pos] = static_cast<char>(bad[pos] ^ 0x01);
    EXPECT_THROW(cipher.decryptBytes(bad), FileCipherError) << "flipped byte " << pos;
  }
  EXPECT_THROW(cipher.decryptBytes(good.left(good.size() - 1)), FileCipherError);
  EXPECT_THROW(cipher.decryptBytes(good.left(27)), FileCipherError);
  EXPECT_THROW(cipher.decryptBytes(QByteArray()), FileCipherError);
  QByteArray otherKey = kKey;
  otherKey[0] = 0;
  EXPECT_THROW(FileCipher(otherKey).decryptBytes(good), FileCipherError);
}

TEST(FileCipher, AcceptsOnlyAesKeyLengths) {
  for (int n : {16, 24, 32}) EXPECT_NO_THROW(FileCipher(QByteArray(n, 'k'))) << n;
  for (int n : {0, 15, 17, 31, 33, 64}) EXPECT_THROW(FileCipher(QByteArray(n, 'k')), FileCipherError) << n;
}

TEST(FileCipher, FileDecryptionAppendsOrTakesBack) {
  TempDir dir;
  const QString in = dir.file(QStringLiteral("chunk.enc"));
  const QString outPath = dir.file(QStringLiteral("out"));
  writeAll(outPath, "HEAD");
  const int out = ::open(QFile::encodeName(outPath).constData(), O_WRONLY);
  ASSERT_GE(out, 0);
  ASSERT_EQ(::lseek(out, 0, SEEK_END), 4);  // write after what is there
  const FileCipher cipher(kKey);

  writeAll(in, kNonce + kCipher + kTag);
  EXPECT_EQ(cipher.decryptFileTo(in, out), kPlain.size());

  QByteArray damaged = kNonce + kCipher + kTag;
  damaged[damaged.size() - 3] = static_cast<char>(damaged[damaged.size() - 3] ^ 0x80);
  writeAll(in, damaged);
  EXPECT_THROW(cipher.decryptFileTo(in, out), FileCipherError);
  writeAll(in, (kNonce + kCipher + kTag).left(27));
  EXPECT_THROW(cipher.decryptFileTo(in, out), FileCipherError);
  EXPECT_THROW(cipher.decryptFileTo(dir.file(QStringLiteral("absent")), out), FileCipherError);
  EXPECT_THROW(cipher.decryptFileTo(dir.path(), out), FileCipherError);

  writeAll(in, kNonce + kCipher + kTag);
  EXPECT_EQ(cipher.decryptFileTo(in, out), kPlain.size());
  ::close(out);
  // The damaged inputs left nothing behind.
  EXPECT_EQ(readAll(outPath), QByteArray("HEAD") + kPlain + kPlain);
}

// A chunk path can come from an opened phone backup and name a pipe or a
// device. Opening a pipe for reading waits for a writer; it must be refused
// without being opened at all.
TEST(FileCipher, AnInputThatIsNoRegularFileIsRefusedWithoutOpeningIt) {
  TempDir dir;
  const QString fifo = dir.file(QStringLiteral("chunk_0.enc"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const int out = ::open(QFile::encodeName(dir.file(QStringLiteral("out"))).constData(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(out, 0);

  // Stands in for a writer, so that an open that waits is released (and
  // noticed) instead of hanging the test.
  std::atomic<bool> done{false}, opened{false};
  std::thread writer([&] {
    while (!done) {
      const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        opened = true;
        ::close(fd);
      }
      std::this_thread::yield();
    }
  });
  EXPECT_THROW(FileCipher(kKey).decryptFileTo(fifo, out), FileCipherError);
  done = true;
  writer.join();
  EXPECT_FALSE(opened) << "the pipe was opened for reading";
  EXPECT_EQ(::lseek(out, 0, SEEK_END), 0);
  ::close(out);
}

}  // namespace
}  // namespace talvoren
