#include "platform/file_io.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace talvoren {
namespace {

// Pushes what the file holds down to the disk.
bool syncHandle(QFile& f) {
  if (!f.flush()) return false;
  const int fd = f.handle();
  if (fd < 0) return false;
#ifdef Q_OS_WIN
  return _commit(fd) == 0;
#else
  return ::fsync(fd) == 0;
#endif
}

// Makes a rename inside `folder` survive a power cut.
void syncFolder(const QString& folder) {
#ifdef Q_OS_WIN
  Q_UNUSED(folder);
#else
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
#endif
}

}  // namespace

std::filesystem::path toFsPath(const QString& path) {
#ifdef Q_OS_WIN
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QByteArray nativePath(const QString& path) { return QFile::encodeName(path); }

QString fromFsPath(const std::filesystem::path& path) {
#ifdef Q_OS_WIN
  return QString::fromStdWString(path.wstring());
#else
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
#endif
}

void makePrivateDirs(const QString& path) {
  std::error_code ec;
  const std::filesystem::path target = toFsPath(QFileInfo(path).absoluteFilePath());
  std::filesystem::path built;
  for (const auto& part : target) {
    built /= part;
    if (std::filesystem::is_directory(built, ec)) continue;
#ifdef Q_OS_WIN
    std::filesystem::create_directory(built, ec);
    if (ec) throw FileSystemError(QString::fromStdString(ec.message()), fromFsPath(built));
#else
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
      throw FileSystemError(QString::fromLocal8Bit(std::strerror(errno)), fromFsPath(built));
#endif
  }
  if (!std::filesystem::is_directory(target, ec))
    throw FileSystemError(QStringLiteral("Not a folder"), path);
}

void writeFileSynced(const QString& path, const QByteArray& bytes, bool exclusive) {
  QFile f(path);
  const QIODevice::OpenMode mode =
      exclusive ? (QIODevice::WriteOnly | QIODevice::NewOnly) : (QIODevice::WriteOnly | QIODevice::Truncate);
  if (!f.open(mode)) throw FileSystemError(QStringLiteral("Cannot create the file: ") + f.errorString(), path);
  if (f.write(bytes) != bytes.size() || !syncHandle(f)) {
    const QString why = f.errorString();
    f.close();
    removeQuietly(path);
    throw FileSystemError(QStringLiteral("Cannot write the file: ") + why, path);
  }
  f.close();
}

void syncFile(const QString& path) {
  QFile f(path);
#ifdef Q_OS_WIN
  const QIODevice::OpenMode mode = QIODevice::ReadWrite;  // committing needs write access there
#else
  const QIODevice::OpenMode mode = QIODevice::ReadOnly;
#endif
  if (!f.open(mode) || !syncHandle(f))
    throw FileSystemError(QStringLiteral("Cannot sync the file: ") + f.errorString(), path);
}

qint64 copyFileBytes(const QString& from, const QString& to) {
  std::error_code ec;
  // A stale file (or link) of the target's name is removed, never written through.
  std::filesystem::remove(toFsPath(to), ec);
  ec.clear();
  if (!std::filesystem::copy_file(toFsPath(from), toFsPath(to), std::filesystem::copy_options::none, ec) || ec) {
    removeQuietly(to);
    throw FileSystemError(QStringLiteral("Cannot copy the file: ") + QString::fromStdString(ec.message()), from);
  }
  const auto size = std::filesystem::file_size(toFsPath(to), ec);
  if (ec) {
    removeQuietly(to);
    throw FileSystemError(QStringLiteral("Cannot read the size of the copy: ") + QString::fromStdString(ec.message()),
                          to);
  }
  return static_cast<qint64>(size);
}

qint64 copyFileSynced(const QString& from, const QString& to) {
  const qint64 size = copyFileBytes(from, to);
  try {
    syncFile(to);
  } catch (...) {
    removeQuietly(to);
    throw;
  }
  return size;
}

void renameOver(const QString& from, const QString& to) {
  std::error_code ec;
  std::filesystem::rename(toFsPath(from), toFsPath(to), ec);
  if (ec)
    throw FileSystemError(QStringLiteral("Cannot rename the file into place: ") + QString::fromStdString(ec.message()),
                          to);
  syncFolder(QFileInfo(to).absolutePath());
}

void removeQuietly(const QString& path) {
  std::error_code ec;
  std::filesystem::remove(toFsPath(path), ec);
}

void writeFileAtomic(const QString& path, const QByteArray& bytes, const QString& tmpSuffix) {
  const QString tmp = path + tmpSuffix;
  removeQuietly(tmp);  // a leftover of an earlier, interrupted write
  writeFileSynced(tmp, bytes, true);
  try {
    renameOver(tmp, path);
  } catch (...) {
    removeQuietly(tmp);
    throw;
  }
}

qint64 copyFileAtomic(const QString& from, const QString& to, const QString& tmpSuffix, qint64 expectedSize) {
  const QString tmp = to + tmpSuffix;
  const qint64 size = copyFileSynced(from, tmp);
  if (expectedSize >= 0 && size != expectedSize) {
    removeQuietly(tmp);
    throw FileSystemError(QStringLiteral("The copy's size differs from the original's"), tmp);
  }
  try {
    renameOver(tmp, to);
  } catch (...) {
    removeQuietly(tmp);
    throw;
  }
  return size;
}

}  // namespace talvoren
