#include "data/auth/auth_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <system_error>

#include "data/workspace/key_store.h"
#include "platform/app_paths.h"
#include "platform/dpapi.h"
#include "platform/errors.h"
#include "platform/file_io.h"

namespace talvoren {
namespace {

constexpr char kProtectedMarker = 1;

// The session's protected bytes, or none when the protection failed.
std::optional<QByteArray> protectedForm(const AuthSession& session) {
  try {
    return Dpapi::protect(session.toJson());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void writeProtected(const QString& path, const QByteArray& sealed) {
  makePrivateDirs(QFileInfo(path).absolutePath());
  QByteArray bytes;
  bytes.reserve(sealed.size() + 1);
  bytes.append(kProtectedMarker);
  bytes.append(sealed);
  writeFileAtomic(path, bytes);
}

std::optional<AuthSession> parseSession(const QByteArray& json) {
  const std::optional<QString> text = decodeUtf8Strict(json);
  if (!text) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  try {
    return AuthSession::fromJson(document.object());
  } catch (const AuthError&) {
    return std::nullopt;
  }
}

}  // namespace

AuthStore::AuthStore(QString path) : path_(std::move(path)) {}

QString AuthStore::path() const {
  if (!path_.isEmpty()) return path_;
  const QString folder = AppPaths::applicationSupport() + QStringLiteral("/auth");
  try {
    makePrivateDirs(folder);
  } catch (const std::exception&) {
    // Reading then finds no file; writing fails on its own.
  }
  return folder + QStringLiteral("/session.bin");
}

void AuthStore::write(const AuthSession& session) const {
  const std::optional<QByteArray> sealed = protectedForm(session);
  // Never the clear form: without protection the session stays in memory
  // for this run only.
  if (!sealed) return;
  const std::lock_guard<std::mutex> hold(fileMutex_);
  writeProtected(path(), *sealed);
}

std::optional<AuthSession> AuthStore::read() const {
  const std::lock_guard<std::mutex> hold(fileMutex_);
  const QString file = path();
  QByteArray bytes;
  {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) return std::nullopt;
  }
  if (bytes.isEmpty()) return std::nullopt;
  const QByteArray rest = bytes.mid(1);

  if (bytes.at(0) == kProtectedMarker) {
    // A file this user cannot unprotect (another user's, a damaged one) is
    // left exactly as it is.
    QByteArray json;
    try {
      json = Dpapi::unprotect(rest);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    return parseSession(json);
  }

  // The clear form of older files: read, then put in the protected form so
  // the tokens do not stay readable on disk. A failure leaves the file as it
  // was; the next start tries again.
  std::optional<AuthSession> session = parseSession(rest);
  if (session) {
    if (const std::optional<QByteArray> sealed = protectedForm(*session)) {
      try {
        writeProtected(file, *sealed);
      } catch (const std::exception&) {
      }
    }
  }
  return session;
}

void AuthStore::clear() const {
  const std::lock_guard<std::mutex> hold(fileMutex_);
  const QString file = path();
  // remove() answers false without an error when there is no file.
  std::error_code error;
  if (!std::filesystem::remove(toFsPath(file), error) && error)
    throw FileSystemError(QStringLiteral("세션 파일을 지울 수 없습니다: ") + QString::fromStdString(error.message()),
                          file);
}

}  // namespace talvoren
