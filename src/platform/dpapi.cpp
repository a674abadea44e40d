/*
 * Encrypts and decrypts small byte strings for the current user. On Windows it calls
 * CryptProtectData and CryptUnprotectData, resolved from Crypt32.dll at run time. Elsewhere it
 * uses AES-256-GCM with a per-user master key file that is created once, exclusively, and never
 * replaced. A protector installed through setProtectorForTesting takes precedence over both paths.
 * Every failure surfaces as a BadStateError.
 */
#include "platform/dpapi.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

#include "platform/app_paths.h"
#include "platform/errors.h"
#include "platform/file_io.h"

#ifdef Q_OS_WIN
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>
#else
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace talvoren {
namespace {

// A single message for every failed call, so callers learn only that protection failed.
const char kCallFailed[] = "DPAPI call failed";

std::mutex& protectorMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const DataProtector>& testProtector() {
  static std::shared_ptr<const DataProtector> p;
  return p;
}
// Copies the shared_ptr under the lock, so a protector swapped out concurrently stays alive until
// the call using it returns.
std::shared_ptr<const DataProtector> currentTestProtector() {
  std::lock_guard lock(protectorMutex());
  return testProtector();
}

}  // namespace

void Dpapi::setProtectorForTesting(std::shared_ptr<const DataProtector> protector) {
  std::lock_guard lock(protectorMutex());
  testProtector() = std::move(protector);
}

#ifdef Q_OS_WIN

namespace {

// A null pointer here means the function is unavailable, and platformRun then throws.
struct Functions {
  Dpapi::_CryptFunction protect = nullptr;
  Dpapi::_CryptFunction unprotect = nullptr;
  Dpapi::_LocalFreeFunction localFree = nullptr;
};
std::mutex& loadMutex() {
  static std::mutex m;
  return m;
}
bool& loadTried() {
  static bool tried = false;
  return tried;
}
Functions& functions() {
  static Functions f;
  return f;
}

// GetLastError is read as the message is built, right after the failing call.
std::string lastError(const char* what) { return std::string(what) + " (error " + std::to_string(GetLastError()) + ")"; }

// Runs the output blob's release on every way out.
class LocalBuffer {
 public:
  // Frees the output buffer with the resolved LocalFree when the scope ends; a null pointer or
  // null release does nothing.
  LocalBuffer(Dpapi::_LocalFreeFunction release, void* p) : release_(release), p_(p) {}
  ~LocalBuffer() {
    if (p_ && release_) release_(p_);
  }
  LocalBuffer(const LocalBuffer&) = delete;
  LocalBuffer& operator=(const LocalBuffer&) = delete;

 private:
  Dpapi::_LocalFreeFunction release_;
  void* p_;
};

}  // namespace

void Dpapi::_ensureLoaded() {
  std::lock_guard lock(loadMutex());
  if (loadTried()) return;
  loadTried() = true;  // set before loading: a failed load is not tried again
  HMODULE crypt = LoadLibraryW(L"Crypt32.dll");
  if (!crypt) throw BadStateError(lastError("Cannot load Crypt32.dll"));
  HMODULE kernel = LoadLibraryW(L"Kernel32.dll");
  if (!kernel) throw BadStateError(lastError("Cannot load Kernel32.dll"));
  Functions f;
  f.protect = reinterpret_cast<_CryptFunction>(GetProcAddress(crypt, "CryptProtectData"));
  f.unprotect = reinterpret_cast<_CryptFunction>(GetProcAddress(crypt, "CryptUnprotectData"));
  f.localFree = reinterpret_cast<_LocalFreeFunction>(GetProcAddress(kernel, "LocalFree"));
  if (!f.localFree) f.protect = f.unprotect = nullptr;  // output could not be released
  functions() = f;
}

QByteArray Dpapi::_run(_CryptFunction function, const QByteArray& bytes) {
  // Both blobs and the input buffer are owned here and freed on every path.
  auto input = std::make_unique<_DataBlob>();
  auto output = std::make_unique<_DataBlob>();
  std::memset(input.get(), 0, sizeof(_DataBlob));
  std::memset(output.get(), 0, sizeof(_DataBlob));
  // At least one byte is allocated so pbData is never null, even for empty input; cbData still
  // reports the real length, 0.
  std::vector<std::uint8_t> buffer(std::max<size_t>(1, static_cast<size_t>(bytes.size())), 0);
  if (!bytes.isEmpty()) std::memcpy(buffer.data(), bytes.constData(), static_cast<size_t>(bytes.size()));
  input->cbData = static_cast<std::uint32_t>(bytes.size());
  input->pbData = buffer.data();
  constexpr std::uint32_t kUiForbidden = 1;  // CRYPTPROTECT_UI_FORBIDDEN
  // The null arguments leave out description, entropy, reserved and prompt; the flag stops the
  // system from showing any dialog. A zero result means failure.
  const int ok = function(input.get(), nullptr, nullptr, nullptr, nullptr, kUiForbidden, output.get());
  if (ok == 0) throw BadStateError(kCallFailed);
  // Created only after success, since output->pbData is set only then. QByteArray copies the bytes
  // before this guard frees the system buffer.
  LocalBuffer release(functions().localFree, output->pbData);
  return QByteArray(reinterpret_cast<const char*>(output->pbData), static_cast<qsizetype>(output->cbData));
}

namespace {
// Reads the pointer under loadMutex because _ensureLoaded writes it under the same lock.
QByteArray platformRun(bool protect, const QByteArray& bytes) {
  Dpapi::_ensureLoaded();
  Dpapi::_CryptFunction fn;
  {
    std::lock_guard lock(loadMutex());
    fn = protect ? functions().protect : functions().unprotect;
  }
  if (!fn) throw BadStateError("DPAPI not supported on this platform");
  return Dpapi::_run(fn, bytes);
}
}  // namespace

QByteArray Dpapi::protect(const QByteArray& bytes) {
  if (auto p = currentTestProtector()) return p->protect(bytes);
  return platformRun(true, bytes);
}

QByteArray Dpapi::unprotect(const QByteArray& bytes) {
  if (auto p = currentTestProtector()) return p->unprotect(bytes);
  return platformRun(false, bytes);
}

#else  // the local protector

namespace {

// Gives every failure in the local protector the same BadStateError.
[[noreturn]] void callFailed() { throw BadStateError(kCallFailed); }

enum class KeyRead { Read, Missing, Unusable };

// Reads the master key without following a link of its name; it must be a
// regular file of this user holding exactly the key.
KeyRead readMasterKey(const QString& path, QByteArray& key) {
  // A missing file (ENOENT) may be created; any other open failure, such as a link in the key's
  // place, is Unusable.
  const UniqueFd fd(openNoFollow(path, O_RDONLY));
  if (!fd.valid()) return errno == ENOENT ? KeyRead::Missing : KeyRead::Unusable;
  const std::optional<FileFacts> facts = factsOf(fd.get());
  // The file's size must equal kKeyLength exactly, so a truncated or padded key is rejected rather
  // than used.
  if (!facts || !facts->regular || !facts->ownedByMe || facts->size != LocalKeyProtector::kKeyLength)
    return KeyRead::Unusable;
  key.resize(LocalKeyProtector::kKeyLength);
  if (!readAllAt(fd.get(), key.data(), key.size(), 0)) return KeyRead::Unusable;
  return KeyRead::Read;
}

// Creates the master key exclusively: the key is written and synced under a
// private transient name and then linked to its final name, which fails when
// any file or link of that name exists (another process won the race).
bool createMasterKey(const QString& path) {
  const QString folder = QFileInfo(path).absolutePath();
  try {
    // Failing to create the folder returns false, which masterKey turns into callFailed.
    makePrivateDirs(folder);
  } catch (const FileSystemError&) {
    return false;
  }
  unsigned char key[LocalKeyProtector::kKeyLength];
  unsigned char tag[8];
  // The process id and random tag make the temporary name unique among concurrent creators.
  if (RAND_bytes(key, sizeof key) != 1 || RAND_bytes(tag, sizeof tag) != 1) return false;
  const QString tmpPath = path + u'.' + QString::number(::getpid()) + u'.' +
                          QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(tag), sizeof tag).toHex()) +
                          QStringLiteral(".tmp");
  bool ok = false;
  {
    // O_EXCL with the private mode makes this call the file's only creator, readable only by the
    // owner.
    UniqueFd fd(openNoFollow(tmpPath, O_WRONLY | O_CREAT | O_EXCL, kPrivateFileMode));
    if (fd.valid())
      ok = writeAll(fd.get(), reinterpret_cast<const char*>(key), sizeof key) && syncFd(fd.get()) && fd.close();
  }
  // The stack copy of the key is wiped whether or not the write succeeded.
  OPENSSL_cleanse(key, sizeof key);
  if (ok) {
    // link, unlike rename, refuses to replace a key another process put in place.
    ok = ::link(nativePath(tmpPath).constData(), nativePath(path).constData()) == 0;
    if (!ok && errno == EEXIST) ok = true;  // someone else's key is in place: use it
  }
  // Removing the temporary name leaves the linked final name holding the same data.
  removeQuietly(tmpPath);
  // Syncing the folder persists the new directory entry.
  if (ok) syncFolder(folder);
  return ok;
}

std::mutex& keyMutex() {
  static std::mutex m;
  return m;
}

// keyMutex serialises callers within this process; across processes, link decides who wins. With
// create false, a missing key fails instead of being made, since a new key could not decrypt
// anything already protected.
QByteArray masterKey(const QString& path, bool create) {
  std::lock_guard lock(keyMutex());
  QByteArray key;
  const KeyRead found = readMasterKey(path, key);
  if (found == KeyRead::Read) return key;
  if (found == KeyRead::Unusable) callFailed();  // never replaced: what it protects would be lost
  // Re-reading after creation means a process that lost the race uses the winner's key.
  if (!create || !createMasterKey(path) || readMasterKey(path, key) != KeyRead::Read) callFailed();
  return key;
}

// Owns the cipher context and frees it on every exit, including throws.
struct CipherCtx {
  CipherCtx() : ctx(EVP_CIPHER_CTX_new()) {
    if (!ctx) callFailed();
  }
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  EVP_CIPHER_CTX* ctx;
};

// Wipes the in-memory key copy on every exit path, exceptions included.
struct KeyWipe {
  QByteArray& key;
  ~KeyWipe() { OPENSSL_cleanse(key.data(), static_cast<size_t>(key.size())); }
};

const unsigned char* u(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
unsigned char* u(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }

}  // namespace

// The fixed prefix of every protected blob; it is also fed to GCM as additional authenticated
// data, so a changed prefix fails verification.
const QByteArray& LocalKeyProtector::header() {
  static const QByteArray h("\xFF\xFETVP1", 6);
  return h;
}

LocalKeyProtector::LocalKeyProtector(QString masterKeyPath) : path_(std::move(masterKeyPath)) {}

QString LocalKeyProtector::masterKeyPath() const {
  // An empty path falls back to talvoren/dpapi.key under the configuration folder.
  if (!path_.isEmpty()) return path_;
  return QDir(AppPaths::configuration()).filePath(QStringLiteral("talvoren/dpapi.key"));
}

QByteArray LocalKeyProtector::protect(const QByteArray& bytes) const {
  QByteArray key = masterKey(masterKeyPath(), true);
  KeyWipe wipe{key};
  const QByteArray& h = header();
  // Output layout is header, nonce, ciphertext, tag; GCM ciphertext is as long as the input, so
  // empty input yields only header, nonce and tag.
  QByteArray out(h.size() + kNonceLength + bytes.size() + kTagLength, '\0');
  std::memcpy(out.data(), h.constData(), static_cast<size_t>(h.size()));
  unsigned char* nonce = u(out) + h.size();
  unsigned char* body = nonce + kNonceLength;
  // Each call draws a fresh random nonce into its slot in the output.
  if (RAND_bytes(nonce, kNonceLength) != 1) callFailed();
  CipherCtx c;
  int len = 0;
  // Order matters: cipher first, then the nonce length, then key and nonce, then the header as
  // additional data (a null output buffer).
  if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, u(key), nonce) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &len, u(h), static_cast<int>(h.size())) != 1)
    callFailed();
  int written = 0;
  // The update is skipped for empty input; Final still runs so the tag is computed.
  if (!bytes.isEmpty()) {
    if (EVP_EncryptUpdate(c.ctx, body, &len, u(bytes), static_cast<int>(bytes.size())) != 1) callFailed();
    written = len;
  }
  if (EVP_EncryptFinal_ex(c.ctx, body + written, &len) != 1) callFailed();
  written += len;
  // A length mismatch would mean the tag is written in the wrong place, so it fails.
  if (written != bytes.size() ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagLength, body + written) != 1)
    callFailed();
  return out;
}

QByteArray LocalKeyProtector::unprotect(const QByteArray& bytes) const {
  const QByteArray& h = header();
  // Too-short input or a wrong prefix is rejected before the key file is touched.
  if (bytes.size() < h.size() + kNonceLength + kTagLength || !bytes.startsWith(h)) callFailed();
  QByteArray key = masterKey(masterKeyPath(), false);
  KeyWipe wipe{key};
  const unsigned char* nonce = u(bytes) + h.size();
  const unsigned char* body = nonce + kNonceLength;
  const int bodyLength = static_cast<int>(bytes.size() - h.size() - kNonceLength - kTagLength);
  // The tag is the last kTagLength bytes; the body lies between the nonce and the tag.
  QByteArray tag = bytes.right(kTagLength);
  QByteArray out(bodyLength, '\0');
  CipherCtx c;
  int len = 0;
  if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceLength, nullptr) != 1 ||
      EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, u(key), nonce) != 1 ||
      EVP_DecryptUpdate(c.ctx, nullptr, &len, u(h), static_cast<int>(h.size())) != 1)
    callFailed();
  int written = 0;
  if (bodyLength > 0) {
    if (EVP_DecryptUpdate(c.ctx, u(out), &len, body, bodyLength) != 1) callFailed();
    written = len;
  }
  // The expected tag must be set before Final, which checks it; on a mismatch the partly decrypted
  // output is wiped before throwing.
  if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagLength, u(tag)) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, u(out) + written, &len) != 1) {
    OPENSSL_cleanse(out.data(), static_cast<size_t>(out.size()));
    callFailed();
  }
  return out;
}

// A default-constructed protector uses the default key path under the configuration folder.
QByteArray Dpapi::protect(const QByteArray& bytes) {
  if (auto p = currentTestProtector()) return p->protect(bytes);
  return LocalKeyProtector().protect(bytes);
}

QByteArray Dpapi::unprotect(const QByteArray& bytes) {
  if (auto p = currentTestProtector()) return p->unprotect(bytes);
  return LocalKeyProtector().unprotect(bytes);
}

#endif

}  // namespace talvoren
