#pragma once

// Protecting small secrets at rest for the current user.
//
// On Windows the bytes go through the system's data protection (Crypt32's
// CryptProtectData / CryptUnprotectData), bound to the Windows user. Elsewhere
// the program keeps one random 32-byte master key per user in the user's
// configuration folder ("talvoren/dpapi.key", mode 0600, never inside a
// workspace) and seals the bytes with AES-256-GCM under it. Either way, what
// another user (or another PC) wrote cannot be unprotected here.
//
// Sealed form of the local protector: 0xFF 0xFE "TVP1", a 12-byte random
// nonce, the ciphertext, the 16-byte tag. The first byte never starts valid
// UTF-8, so sealed bytes are never mistaken for a clear-text file.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace talvoren {

// Protects and unprotects bytes; failures throw BadStateError("DPAPI call failed").
class DataProtector {
 public:
  virtual ~DataProtector() = default;
  virtual QByteArray protect(const QByteArray& bytes) const = 0;
  virtual QByteArray unprotect(const QByteArray& bytes) const = 0;
};

#ifndef Q_OS_WIN
// The protector of this platform: AES-256-GCM under the user's master key.
class LocalKeyProtector : public DataProtector {
 public:
  static constexpr int kKeyLength = 32;
  static constexpr int kNonceLength = 12;
  static constexpr int kTagLength = 16;
  static const QByteArray& header();  // 0xFF 0xFE "TVP1"

  // `masterKeyPath` empty: "talvoren/dpapi.key" in AppPaths::configuration(),
  // looked up on every call.
  explicit LocalKeyProtector(QString masterKeyPath = {});
  QString masterKeyPath() const;

  // Seals with the master key, creating it on first use.
  QByteArray protect(const QByteArray& bytes) const override;
  // Opens sealed bytes; a missing master key is never created here.
  QByteArray unprotect(const QByteArray& bytes) const override;

 private:
  QString path_;
};
#endif

class Dpapi {
 public:
  // Protected bytes for the current user; never falls back to the clear form.
  static QByteArray protect(const QByteArray& bytes);
  // The bytes that were protected; "DPAPI call failed" when these bytes were
  // not protected by this user (or are corrupt or cut short).
  static QByteArray unprotect(const QByteArray& bytes);

  // Puts another protector in place of the platform's (null: the platform's
  // own again). Tests use a second protector to stand for another user.
  static void setProtectorForTesting(std::shared_ptr<const DataProtector> protector);

#ifdef Q_OS_WIN
  // The native DATA_BLOB layout: a 32-bit byte count, then the bytes.
  struct _DataBlob {
    std::uint32_t cbData;
    std::uint8_t* pbData;
  };
  // CryptProtectData and CryptUnprotectData share one shape: input blob,
  // description, entropy blob, reserved, prompt structure, flags, output blob.
  using _CryptFunction = int(__stdcall*)(_DataBlob*, const wchar_t*, _DataBlob*, void*, void*, std::uint32_t,
                                         _DataBlob*);
  using _LocalFreeFunction = void*(__stdcall*)(void*);

  // Loads the Windows functions once; the first failure carries the loader's
  // error, later calls find the functions missing.
  static void _ensureLoaded();
  static QByteArray _run(_CryptFunction function, const QByteArray& bytes);
#endif
};

}  // namespace talvoren
