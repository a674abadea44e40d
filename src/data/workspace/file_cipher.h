#pragma once

// AES-GCM decryption of the phone's encrypted files: a 12-byte nonce, the
// ciphertext, and a 16-byte (128-bit) tag, with no associated data. Used for
// recording chunks and for the encrypted keys header of a wireless upload.
// A FileCipher holds no mutable state and may be used from several threads.

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace talvoren {

// A wrong key length, input shorter than nonce and tag, an unreadable input
// file, or a tag that does not match (wrong key or damaged data).
class FileCipherError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

class FileCipher {
 public:
  static constexpr int kNonceLength = 12;
  static constexpr int kTagLength = 16;
  static constexpr int kOverhead = kNonceLength + kTagLength;

  // `key` of 16, 24 or 32 bytes (AES-128, -192 or -256); any other length
  // throws FileCipherError.
  explicit FileCipher(const QByteArray& key);

  // nonce | ciphertext | tag -> plaintext.
  QByteArray decryptBytes(const QByteArray& data) const;

  // Decrypts the file at `path` (same layout) piece by piece and appends the
  // plaintext to the open descriptor `outFd` at its current offset; returns
  // the number of bytes appended. Memory use does not grow with the file.
  // When the input cannot be read or its tag does not match, the output is
  // cut back to where it was and FileCipherError is thrown; a failure to
  // write or cut back the output throws std::system_error instead.
  qint64 decryptFileTo(const QString& path, int outFd) const;

 private:
  QByteArray key_;
};

}  // namespace talvoren
