/*
 * Implements FolderHandle twice. On POSIX every call resolves names through the held folder
 * descriptor with the *at calls and O_NOFOLLOW, so the folder's path is only used in messages. On
 * Windows the handle holds fd -1 and each call rebuilds a path with pathOf and goes through
 * file_io. openPrivate checks the owner and mode on the opened descriptor, not on the path.
 * Failures become std::system_error through throwErrno, except the refusals of a link, a
 * non-folder or another user's folder, which throw std::runtime_error.
 */
#include "platform/folder_handle.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/app_paths.h"
#include "platform/file_io.h"

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace talvoren {
namespace {

std::string text(const QString& s) { return s.toStdString(); }

// The default argument reads errno when the call is made, so callers must reach it straight after
// the failing system call, before anything else can change errno.
[[noreturn]] void throwErrno(const std::string& what, int err = errno) {
  throw std::system_error(err, std::generic_category(), what);
}

}  // namespace

FolderHandle::~FolderHandle() {
#ifndef Q_OS_WIN
  if (fd_ >= 0) ::close(fd_);
#endif
}

// The moved-from handle is left with fd -1 and an empty path, so its destructor closes nothing and
// valid() is false.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
  other.path_.clear();
}

// Swapping hands this handle's old descriptor to `other`, whose destructor closes it.
FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  std::swap(fd_, other.fd_);
  std::swap(path_, other.path_);
  return *this;
}

// Judged by the path, not the descriptor, because Windows handles always hold fd -1.
bool FolderHandle::valid() const { return !path_.isEmpty(); }

// Example: temporary "/tmp/" and uid 1000 give "/tmp/talvoren-playback-1000"; cleanPath drops the
// trailing slash.
QString privateTemporaryFolder(const QString& purpose) {
  return QDir::cleanPath(AppPaths::temporary()) + QStringLiteral("/talvoren-") + purpose + u'-' + currentUserTag();
}

QString currentUserTag() {
#ifdef Q_OS_WIN
  return qEnvironmentVariable("USERNAME");
#else
  return QString::number(::geteuid());
#endif
}

#ifdef Q_OS_WIN

FolderHandle FolderHandle::open(const QString& path) {
  const QString parent = QFileInfo(path).absoluteFilePath();
  // ENOENT is passed explicitly because QFileInfo sets no errno.
  if (!QFileInfo(parent).isDir()) throwErrno("cannot open the folder " + text(parent), ENOENT);
  return FolderHandle(-1, parent);
}

FolderHandle FolderHandle::openPrivate(const QString& path, bool create) {
  const QFileInfo info(path);
  if (info.isSymLink() || info.isJunction() || (info.exists() && !info.isDir()))
    throw std::runtime_error("The folder " + text(path) + " is a link or not a folder; it is not used.");
  if (!info.exists()) {
    // Missing and not to be created: a default, invalid handle.
    if (!create) return {};
    makePrivateDirs(path);
  }
  return FolderHandle(-1, info.absoluteFilePath());
}

int FolderHandle::createFresh(const QString& name, int mode) const {
  // Qualified so that it reaches file_io's function rather than this member.
  const int fd = talvoren::createFresh(pathOf(name), mode);
  if (fd < 0) throwErrno("cannot create " + text(pathOf(name)));
  return fd;
}

int FolderHandle::openForReading(const QString& name) const {
  const int fd = openNoFollow(pathOf(name), O_RDONLY);
  if (fd < 0) return -1;
  const auto facts = factsOf(fd);
  if (!facts || !facts->regular) {
    UniqueFd closing(fd);
    return -1;
  }
  return fd;
}

std::optional<qint64> FolderHandle::regularFileSize(const QString& name) const {
  const QFileInfo info(pathOf(name));
  if (info.isSymLink() || !info.isFile()) return std::nullopt;
  return info.size();
}

void FolderHandle::rename(const QString& from, const QString& to) const {
  try {
    // FileSystemError is turned into the std::system_error this class throws; its errno is not
    // kept, EIO stands in.
    renameOver(pathOf(from), pathOf(to), false);
  } catch (const FileSystemError& e) {
    throw std::system_error(EIO, std::generic_category(), text(e.message()));
  }
}

void FolderHandle::removeQuietly(const QString& name) const { talvoren::removeQuietly(pathOf(name)); }

void FolderHandle::sync() const {}

#else  // POSIX: every call goes through the folder's descriptor

FolderHandle FolderHandle::open(const QString& path) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  const int fd = ::open(nativePath(absolute).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throwErrno("cannot open the folder " + text(absolute));
  return FolderHandle(fd, absolute);
}

FolderHandle FolderHandle::openPrivate(const QString& path, bool create) {
  if (create) {
    makePrivateDirs(QFileInfo(path).absolutePath());
    // An existing entry gives EEXIST and is accepted here; a link or file of that name is then
    // refused by the O_NOFOLLOW open below with ELOOP or ENOTDIR.
    if (::mkdir(nativePath(path).constData(), kPrivateFolderMode) != 0 && errno != EEXIST)
      throwErrno("cannot create the folder " + text(path));
  }
  const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // With `create`, ENOENT means the folder is gone after mkdir, so it throws instead.
    if (!create && errno == ENOENT) return {};
    if (errno == ELOOP || errno == ENOTDIR)
      throw std::runtime_error("The folder " + text(path) + " is a link or not a folder; it is not used.");
    throwErrno("cannot open the folder " + text(path));
  }
  // Built before the checks so that the descriptor is closed if one of them throws.
  FolderHandle folder(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throwErrno("cannot check the folder " + text(path));
  if (st.st_uid != ::geteuid())
    throw std::runtime_error("The folder " + text(path) + " belongs to another user; it is not used.");
  // The mask keeps the setuid, setgid and sticky bits in the comparison: 0755 or 01700 are both
  // narrowed to 0700.
  if ((st.st_mode & 07777) != kPrivateFolderMode && ::fchmod(fd, kPrivateFolderMode) != 0)
    throwErrno("cannot make the folder " + text(path) + " private");
  return folder;
}

int FolderHandle::createFresh(const QString& name, int mode) const {
  const QByteArray n = nativePath(name);
  ::unlinkat(fd_, n.constData(), 0);
  const int fd =
      ::openat(fd_, n.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) throwErrno("cannot create " + text(pathOf(name)));
  return fd;
}

int FolderHandle::openForReading(const QString& name) const {
  const int fd = ::openat(fd_, nativePath(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  const auto facts = factsOf(fd);
  if (!facts || !facts->regular) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<qint64> FolderHandle::regularFileSize(const QString& name) const {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW makes a link count as not regular.
  if (::fstatat(fd_, nativePath(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return static_cast<qint64>(st.st_size);
}

void FolderHandle::rename(const QString& from, const QString& to) const {
  // Both names are taken relative to the same descriptor, so the rename stays inside this folder.
  if (::renameat(fd_, nativePath(from).constData(), fd_, nativePath(to).constData()) != 0)
    throwErrno("cannot rename " + text(pathOf(from)) + " to " + text(pathOf(to)));
}

// Flags 0: files and links are removed, never folders.
void FolderHandle::removeQuietly(const QString& name) const { ::unlinkat(fd_, nativePath(name).constData(), 0); }

// The result of syncFd is dropped: best effort.
void FolderHandle::sync() const { syncFd(fd_); }

#endif

}  // namespace talvoren
