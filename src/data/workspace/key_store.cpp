#include "data/workspace/key_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/rand.h>

#include <algorithm>

#include "core/clock.h"
#include "platform/dpapi.h"
#include "platform/errors.h"
#include "platform/file_io.h"

namespace talvoren {
namespace {

const QString kKeyFile = QStringLiteral("db.key");
const QString kLegacyFile = QStringLiteral("db.key.dpapi");
const QString kBackupPrefix = QStringLiteral("db.key.bak-");

const char kEmptyPassphrase[] = "빈 passphrase는 저장할 수 없습니다(작업공간이 잠깁니다).";
const char kVerifyFailed[] = "db.key 검증 실패(디스크 문제 의심)";
const char kUnreadable[] = "키 파일을 읽을 수 없습니다(이 사용자로 보호를 풀 수 없고 텍스트도 아닙니다)";

bool exists(const QString& path) {
  const QFileInfo fi(path);
  return fi.exists() || fi.isSymLink();
}

QByteArray readBytes(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    throw FileSystemError(QStringLiteral("키 파일을 열 수 없습니다: ") + f.errorString(), path);
  QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError)
    throw FileSystemError(QStringLiteral("키 파일을 읽을 수 없습니다: ") + f.errorString(), path);
  return bytes;
}

// Unprotects and decodes; none when either step fails.
std::optional<QString> unprotectText(const QByteArray& bytes) {
  QByteArray clear;
  try {
    clear = Dpapi::unprotect(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return decodeUtf8Strict(clear);
}

struct KeyFileContent {
  std::optional<QString> text;  // trimmed, none when empty
  bool clearForm = false;
};

// Reads one key file without rewriting it. Fails when it is neither protected
// for this user nor clear text.
KeyFileContent readContent(const QString& path) {
  const QByteArray bytes = readBytes(path);
  KeyFileContent c;
  std::optional<QString> text = unprotectText(bytes);
  if (!text) {
    text = decodeUtf8Strict(bytes);
    if (!text) throw FileSystemError(QString::fromUtf8(kUnreadable), path);
    c.clearForm = true;
  }
  const QString trimmed = text->trimmed();
  if (!trimmed.isEmpty()) c.text = trimmed;
  return c;
}

// A copy name of the current time that no file has yet; copies made within
// one millisecond take the following milliseconds.
QString freeBackupName(const QString& workspaceDir) {
  const QDir dir(workspaceDir);
  QDateTime t = Clock::now();
  for (int i = 0; i < 1000; ++i, t = t.addMSecs(1)) {
    const QString candidate = dir.filePath(kBackupPrefix + KeyStore::_stamp(t));
    if (!exists(candidate)) return candidate;
  }
  throw FileSystemError(QStringLiteral("키 사본의 빈 이름을 찾지 못했습니다"), workspaceDir);
}

QString generatePassphrase() {
  QByteArray raw(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1)
    throw BadStateError("The secure random source failed.");
  const QString text = QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding));
  raw.fill('\0');
  return text;
}

}  // namespace

std::optional<QString> decodeUtf8Strict(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  for (qsizetype i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return std::nullopt;  // a continuation byte, an overlong lead, or 0xF5..0xFF
    }
    if (n - i <= extra) return std::nullopt;  // cut off
    for (int k = 1; k <= extra; ++k) {
      const unsigned char cc = p[i + k];
      if ((cc & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return std::nullopt;
    i += extra + 1;
  }
  return QString::fromUtf8(bytes);
}

QString KeyStore::_stamp(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("yyyyMMdd_HHmmss_zzz"));
}

std::optional<QString> KeyStore::readKeyFile(const QString& path) {
  if (!exists(path)) return std::nullopt;
  const KeyFileContent c = readContent(path);
  if (!c.text) return std::nullopt;
  if (c.clearForm) {
    // A file of an earlier release: store it protected from now on. A failure
    // leaves the clear file, and the next read tries again.
    try {
      if (QFileInfo(path).fileName() == kKeyFile)
        _writeAtomic(path, *c.text);
      else
        writeFileAtomic(path, Dpapi::protect(c.text->toUtf8()), QStringLiteral(".tmp"));
    } catch (const std::exception&) {
    }
  }
  return c.text;
}

void KeyStore::_writeAtomic(const QString& keyFile, const QString& passphrase) {
  const QByteArray sealed = Dpapi::protect(passphrase.toUtf8());
  // Two writers never share a transient file: the name carries the process id
  // and the time in microseconds, and is created exclusively.
  const QString pid = QString::number(QCoreApplication::applicationPid());
  qint64 micros = Clock::now().toMSecsSinceEpoch() * 1000;
  QString tmp;
  for (int attempt = 0;; ++attempt, ++micros) {
    tmp = keyFile + u'.' + pid + u'.' + QString::number(micros) + QStringLiteral(".tmp");
    try {
      writeFileSynced(tmp, sealed, true);
      break;
    } catch (const FileSystemError&) {
      if (!exists(tmp) || attempt >= 1000) throw;
    }
  }
  std::optional<QString> back;
  try {
    back = unprotectText(readBytes(tmp));
  } catch (const std::exception&) {
  }
  if (!back || back->trimmed() != passphrase.trimmed()) {
    removeQuietly(tmp);
    throw FileSystemError(QString::fromUtf8(kVerifyFailed), keyFile);
  }
  try {
    renameOver(tmp, keyFile);
  } catch (...) {
    removeQuietly(tmp);
    throw;
  }
}

namespace {

// The names of the key copies, newest stamp first.
QStringList backupKeyNames(const QString& workspaceDir) {
  QStringList names;
  try {
    const QDir dir(workspaceDir);
    for (const QFileInfo& fi : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
      const QString name = fi.fileName();
      // Transient files of an interrupted write are not copies.
      if (name.startsWith(kBackupPrefix) && !name.endsWith(QStringLiteral(".tmp"))) names << name;
    }
  } catch (const std::exception&) {
    return {};
  }
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a > b; });
  return names;
}

// The legacy file's passphrase, none when it is missing, empty or unreadable.
std::optional<QString> legacyKey(const QString& workspaceDir) {
  const QString legacy = QDir(workspaceDir).filePath(kLegacyFile);
  if (!exists(legacy)) return std::nullopt;
  std::optional<QString> text;
  try {
    text = unprotectText(readBytes(legacy));
  } catch (const std::exception&) {
  }
  if (!text || text->trimmed().isEmpty()) return std::nullopt;
  return text->trimmed();
}

}  // namespace

std::optional<QString> KeyStore::_latestBackupKey(const QString& workspaceDir) {
  for (const QString& name : backupKeyNames(workspaceDir)) {
    try {
      if (auto text = readKeyFile(QDir(workspaceDir).filePath(name))) return text;
    } catch (const std::exception&) {
      // An unreadable copy is skipped; an older one may still serve.
    }
  }
  return std::nullopt;
}

QStringList KeyStore::keptKeys(const QString& workspaceDir) {
  QStringList keys;
  auto add = [&keys](const std::optional<QString>& key) {
    if (key && !key->isEmpty() && !keys.contains(*key)) keys << *key;
  };
  for (const QString& name : backupKeyNames(workspaceDir)) {
    try {
      add(readKeyFile(QDir(workspaceDir).filePath(name)));
    } catch (const std::exception&) {
    }
  }
  add(legacyKey(workspaceDir));
  return keys;
}

std::optional<QString> KeyStore::readRaw(const QString& workspaceDir) {
  const QDir dir(workspaceDir);
  if (auto text = readKeyFile(dir.filePath(kKeyFile))) return text;

  if (auto legacy = legacyKey(workspaceDir)) {
    try {
      _writeAtomic(dir.filePath(kKeyFile), *legacy);
    } catch (const std::exception&) {
      // The legacy key is still the right one; the next read stores it again.
    }
    return legacy;
  }
  return _latestBackupKey(workspaceDir);
}

QString KeyStore::loadOrCreate(const QString& workspaceDir) {
  if (auto text = readRaw(workspaceDir)) return *text;
  const QString passphrase = generatePassphrase();
  write(workspaceDir, passphrase);
  return passphrase;
}

void KeyStore::write(const QString& workspaceDir, const QString& passphrase) {
  if (passphrase.trimmed().isEmpty()) throw ArgumentError(kEmptyPassphrase);
  const QString keyFile = QDir(workspaceDir).filePath(kKeyFile);
  if (exists(keyFile)) {
    // Keep a differing old key as a copy. Failures here do not stop the write.
    try {
      std::optional<KeyFileContent> old;
      try {
        old = readContent(keyFile);
      } catch (const std::exception&) {
        // Unreadable here, perhaps readable elsewhere: keep its bytes as they are.
        copyFileAtomic(keyFile, freeBackupName(workspaceDir), QStringLiteral(".tmp"));
      }
      if (old && old->text && *old->text != passphrase.trimmed()) {
        const QString backup = freeBackupName(workspaceDir);
        if (old->clearForm)
          writeFileAtomic(backup, Dpapi::protect(old->text->toUtf8()), QStringLiteral(".tmp"));
        else
          copyFileAtomic(keyFile, backup, QStringLiteral(".tmp"));
      }
    } catch (const std::exception&) {
    }
  }
  _writeAtomic(keyFile, passphrase);
}

void KeyStore::persistIfMissing(const QString& workspaceDir, const QString& passphrase) {
  if (passphrase.trimmed().isEmpty()) return;
  const QString keyFile = QDir(workspaceDir).filePath(kKeyFile);
  // A key file that cannot be read stays untouched: its read error propagates.
  if (exists(keyFile) && readKeyFile(keyFile)) return;
  write(workspaceDir, passphrase);
}

}  // namespace talvoren
