/*
 * Decrypts AES-GCM data laid out as nonce, ciphertext and tag, either from memory or from a file
 * streamed into an output descriptor. Both paths build a context through startDecrypt with the
 * expected tag already set. They feed the ciphertext in 1 MiB pieces and rely on
 * EVP_DecryptFinal_ex for the tag check: only after it passes is the output verified. The file
 * path reads the nonce and the tag by offset first, then the ciphertext between them, and on a
 * cipher error cuts the output back to its starting offset.
 */
#include "data/workspace/file_cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/file_io.h"

namespace talvoren {
namespace {

// 1 MiB per EVP call keeps each length far inside the int that EVP takes.
constexpr qint64 kPiece = 1 << 20;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The key length in bytes picks the AES variant; the constructor rejects the nullptr case, so a
// FileCipher's context set-up never gets a null cipher.
const EVP_CIPHER* cipherFor(qsizetype keyLength) {
  switch (keyLength) {
    case 16: return EVP_aes_128_gcm();
    case 24: return EVP_aes_192_gcm();
    case 32: return EVP_aes_256_gcm();
    default: return nullptr;
  }
}

// A decryption context with key, nonce and expected tag in place.
Ctx startDecrypt(const QByteArray& key, const unsigned char* nonce, const unsigned char* tag) {
  // The cipher goes in first, then the 12-byte IV length, and only then the key and nonce, since
  // GCM needs its IV length before the IV. The tag is set before any update so that the final call
  // can compare against it.
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipherFor(key.size()), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, FileCipher::kNonceLength, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                         nonce) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, FileCipher::kTagLength,
                          const_cast<unsigned char*>(tag)) != 1)
    throw FileCipherError("AES-GCM set-up failed");
  return ctx;
}

[[noreturn]] void tagMismatch() { throw FileCipherError("AES-GCM authentication failed (wrong key or damaged data)"); }
[[noreturn]] void tooShort() { throw FileCipherError("encrypted data is shorter than its nonce and tag"); }

bool preadFully(int fd, unsigned char* buf, qint64 size, qint64 offset) {
  return readAllAt(fd, reinterpret_cast<char*>(buf), size, offset);
}

}  // namespace

FileCipher::FileCipher(const QByteArray& key) : key_(key) {
  if (!cipherFor(key.size()))
    throw FileCipherError("AES-GCM key must be 16, 24 or 32 bytes, not " + std::to_string(key.size()));
}

QByteArray FileCipher::decryptBytes(const QByteArray& data) const {
  if (data.size() < kOverhead) tooShort();
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
  const qsizetype n = data.size() - kOverhead;
  // For a 100-byte input, n = 72: the nonce is bytes 0 to 11, the ciphertext bytes 12 to 83, and
  // the tag starts at 12 + 72 = 84.
  Ctx ctx = startDecrypt(key_, bytes, bytes + kNonceLength + n);
  QByteArray out(n, Qt::Uninitialized);
  int produced = 0;
  qsizetype done = 0;
  // EVP takes int lengths: feed large inputs in pieces.
  while (done < n) {
    const int step = static_cast<int>(std::min<qsizetype>(n - done, kPiece));
    if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + done, &produced,
                          bytes + kNonceLength + done, step) != 1)
      tagMismatch();
    done += produced;
  }
  int tail = 0;
  // For GCM this call writes nothing (tail stays 0) but checks the tag; on a mismatch the already
  // filled out is dropped with the exception.
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + done, &tail) != 1) tagMismatch();
  return out;
}

qint64 FileCipher::decryptFileTo(const QString& path, int outFd) const {
  // The path may name a pipe or a device (a chunk folder can come from an
  // opened backup): only a regular file is opened, and the open itself never
  // waits, should the file be swapped in between.
  const UniqueFd in(openForReading(path, true));
  if (!in.valid()) {
    // EINVAL is reported as a non-regular file; any other errno as an open failure.
    if (errno == EINVAL) throw FileCipherError("cannot read " + path.toStdString() + ": not a regular file");
    throw FileCipherError("cannot open " + path.toStdString() + ": " + std::strerror(errno));
  }
  const std::optional<FileFacts> facts = factsOf(in.get());
  if (!facts) throw FileCipherError("cannot read " + path.toStdString() + ": " + std::strerror(errno));
  const qint64 size = facts->size;
  // Under 28 bytes there is no room for the nonce and the tag, so nothing is read further.
  if (size < kOverhead) tooShort();

  unsigned char nonce[kNonceLength];
  unsigned char tag[kTagLength];
  // The tag comes from the last 16 bytes, before any ciphertext is read.
  if (!preadFully(in.get(), nonce, kNonceLength, 0) || !preadFully(in.get(), tag, kTagLength, size - kTagLength))
    throw FileCipherError("cannot read " + path.toStdString());

  // The output offset is taken before the first write so that a tag failure can cut back exactly
  // to it.
  const qint64 start = positionOf(outFd);
  if (start < 0) throw std::system_error(errno, std::generic_category(), "cannot find the output position");

  Ctx ctx = startDecrypt(key_, nonce, tag);
  const qint64 n = size - kOverhead;
  // Both buffers hold at most one piece, so memory stays fixed whatever the file's size.
  std::vector<unsigned char> cipherPiece(static_cast<size_t>(std::min(n, kPiece)) + 1);
  std::vector<unsigned char> plainPiece(cipherPiece.size() + 32);
  qint64 done = 0;
  try {
    while (done < n) {
      const qint64 step = std::min(n - done, kPiece);
      if (!preadFully(in.get(), cipherPiece.data(), step, kNonceLength + done))
        throw FileCipherError("cannot read " + path.toStdString());
      int produced = 0;
      if (EVP_DecryptUpdate(ctx.get(), plainPiece.data(), &produced, cipherPiece.data(), static_cast<int>(step)) != 1)
        tagMismatch();
      // Plaintext reaches the output before the tag is checked; only the catch below takes it
      // back.
      if (!writeAll(outFd, reinterpret_cast<const char*>(plainPiece.data()), produced))
        throw std::system_error(errno, std::generic_category(), "cannot write the decrypted audio");
      // The ciphertext offset advances by the bytes read, not by the bytes produced.
      done += step;
    }
    int tail = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), plainPiece.data(), &tail) != 1) tagMismatch();
  } catch (const FileCipherError&) {
    // Take back what was written before the tag was checked.
    if (!cutBack(outFd, start))
      throw std::system_error(errno, std::generic_category(), "cannot take back unverified audio");
    throw;
  }
  // GCM output is as long as its input, so n is also the number of plaintext bytes appended.
  return n;
}

}  // namespace talvoren
