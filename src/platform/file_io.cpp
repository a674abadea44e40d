/*
 * Puts the program's file operations behind one set of free functions for POSIX and Windows:
 * opening without following links, whole-file and atomic writes, copies, syncs, renames and
 * removals. The low-level helpers return -1 or false and leave the reason in errno; the whole-file
 * functions turn that into a FileSystemError carrying the errno. Most steps that write first ask
 * refusedWith, and syncs ask syncRefusedWith, so tests can make a simulated disk refuse a step
 * with a chosen errno. Atomic writes write exclusively under a temporary name, sync, then rename
 * over the target, and remove the temporary on any failure.
 */
#include "platform/file_io.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <io.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace talvoren {
namespace {

// The default argument reads errno at the moment of the call. Callers that run other calls first
// therefore capture errno into a local and pass it in.
QString errnoText(int err = errno) { return QString::fromLocal8Bit(std::strerror(err)); }
QString ecText(const std::error_code& ec) { return QString::fromStdString(ec.message()); }
// The errno a std::filesystem failure stands for; 0 when it has none.
int ecErrno(const std::error_code& ec) {
  // The portable condition of a system_category code that has a POSIX equivalent is in
  // generic_category, so its value is that errno. A code without one, or from another category,
  // gives 0.
  const std::error_condition c = ec.default_error_condition();
  return c.category() == std::generic_category() ? c.value() : 0;
}

// The refusal tests set; `armed` keeps the common path free of the lock.
std::atomic<bool> refusalArmed{false};
// Function-local statics are built on first use in a thread-safe way. The one mutex guards both
// test hooks.
std::mutex& refusalMutex() {
  static std::mutex m;
  return m;
}
std::function<int(WriteStep, const QString&)>& refusal() {
  static std::function<int(WriteStep, const QString&)> r;
  return r;
}
// The errno the test's disk refuses this step with, set in errno too; 0 to go on.
int refusedWith(WriteStep step, const QString& path) {
  // The acquire load pairs with the release store in the setters. While no hook is set, this
  // returns without taking the lock.
  if (!refusalArmed.load(std::memory_order_acquire)) return 0;
  std::function<int(WriteStep, const QString&)> ask;
  {
    std::lock_guard lock(refusalMutex());
    // The hook is copied under the lock and called outside it. A hook may then call the setters
    // without deadlocking, and a concurrent replacement cannot destroy the function while it runs.
    ask = refusal();
  }
  const int err = ask ? ask(step, path) : 0;
  // errno is set so that callers reporting errno after a -1 return, such as openNoFollow's
  // callers, see the refused error.
  if (err != 0) errno = err;
  return err;
}

std::atomic<bool> syncRefusalArmed{false};
std::function<int(const QString&)>& syncRefusal() {
  static std::function<int(const QString&)> r;
  return r;
}
// Uses the same scheme as refusedWith, but leaves errno alone; callers pass the returned value on
// explicitly.
int syncRefusedWith(const QString& path) {
  if (!syncRefusalArmed.load(std::memory_order_acquire)) return 0;
  std::function<int(const QString&)> ask;
  {
    std::lock_guard lock(refusalMutex());
    ask = syncRefusal();
  }
  return ask ? ask(path) : 0;
}

// The errno is passed in rather than read, so a refused sync can report the hook's value.
FileSystemError syncFailure(const QString& path, int err) {
  return FileSystemError(QStringLiteral("Cannot sync the file: ") + errnoText(err), path, err);
}

// Pieces small enough for every platform's read and write calls.
constexpr qint64 kIoPiece = qint64(1) << 30;

// Up to `size` bytes, as the platform's read gives them; -1 on an error.
qint64 readSome(int fd, char* data, qint64 size);
// Declared ahead because the platform sections below call it before its definition at the end.
qint64 copyByHand(int in, int out, qint64 total);

#ifndef Q_OS_WIN
// O_NOFOLLOW makes an open fail on a symbolic link at the last path component. O_CLOEXEC keeps the
// descriptor out of child processes.
constexpr int kNoFollow = O_NOFOLLOW | O_CLOEXEC;

// Changes one entry of an open folder, seen by lstat as `st`, to `mode`. The
// entry is reached without following a link: a regular file is opened and
// checked to be the one seen; a file the owner cannot read is changed by name
// with the no-follow form of fchmodat.
bool chmodEntry(int dirFd, const char* name, const struct stat& st, mode_t mode) {
  // O_NONBLOCK and O_NOCTTY keep the open from hanging on a FIFO or taking a terminal. With the
  // no-follow flags, the open fails on a link.
  const int fd = ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | kNoFollow);
  if (fd >= 0) {
    struct stat now {};
    // Comparing device and inode catches an entry that was replaced between the caller's fstatat
    // and this open. A different file is left unchanged and reported as not changed.
    const bool same = ::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
    const bool ok = same && ::fchmod(fd, mode) == 0;
    ::close(fd);
    return ok;
  }
  return ::fchmodat(dirFd, name, mode, AT_SYMLINK_NOFOLLOW) == 0;
}

// The tree below the open folder `dirFd`, which this call closes.
int tightenBelow(int dirFd, int depth) {
  // On success, fdopendir takes over dirFd and closedir closes it later. On failure, the
  // descriptor is closed here so that this call still always closes it.
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return 0;
  }
  int changed = 0;
  const int fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st {};
    // Entries that vanished or cannot be examined are skipped silently.
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      // Only entries whose bits differ are changed, so the count reports real changes. Masking
      // with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
      if ((st.st_mode & 07777) != kPrivateFileMode && chmodEntry(fd, name, st, kPrivateFileMode)) ++changed;
    } else if (S_ISDIR(st.st_mode)) {
      if ((st.st_mode & 07777) != kPrivateFolderMode && chmodEntry(fd, name, st, kPrivateFolderMode)) ++changed;
      // The folder at this depth has already been tightened above; only the descent into it stops.
      if (depth >= 256) continue;  // far deeper than anything the program makes
      // O_DIRECTORY with no-follow makes the open fail if the entry became a link or a non-folder
      // since fstatat. The recursive call takes over sub and closes it.
      const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | kNoFollow);
      if (sub >= 0) changed += tightenBelow(sub, depth + 1);
    }
    // Links, pipes and devices are left as they are.
  }
  ::closedir(dir);
  return changed;
}
#endif

#ifdef Q_OS_WIN
// Borrows the QString's UTF-16 buffer as wchar_t, which is 16 bits on Windows. The pointer is
// valid only while path lives unchanged.
const wchar_t* wide(const QString& path) { return reinterpret_cast<const wchar_t*>(path.utf16()); }

// The errno of a Windows error code, `otherwise` for codes without one.
int errnoFromWindows(DWORD code, int otherwise) {
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_CRC:
    case ERROR_IO_DEVICE: return EIO;
    default: return otherwise;
  }
}

void setErrnoFromWindows() {
  const DWORD code = GetLastError();
  // A sharing violation, where another handle holds the file, is reported as EACCES. Any code
  // without a mapping becomes EIO.
  errno = code == ERROR_SHARING_VIOLATION ? EACCES : errnoFromWindows(code, EIO);
}
#endif

}  // namespace

// ---------------------------------------------------------------------------
// Refusals

DiskRefusal diskRefusalOf(int systemError) {
  // ENOSPC and, where the platform defines it, EDQUOT both mean Full. Any errno not listed,
  // including 0, gives None.
  switch (systemError) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return DiskRefusal::Full;
    case EROFS:
    case EACCES:
    case EPERM:
      return DiskRefusal::NotWritable;
    case EIO:
      return DiskRefusal::Failing;
    default:
      return DiskRefusal::None;
  }
}

// On Windows the input is a Windows error code, mapped through errnoFromWindows with 0 for codes
// that have no errno. Elsewhere it already is an errno and is returned as is.
int errnoOfSystemError(int systemError) {
#ifdef Q_OS_WIN
  // A file another program holds open is in use, not refused by the disk.
  if (systemError == ERROR_SHARING_VIOLATION || systemError == ERROR_LOCK_VIOLATION) return EBUSY;
  return errnoFromWindows(static_cast<DWORD>(systemError), 0);
#else
  return systemError;
#endif
}

void setWriteRefusalForTesting(std::function<int(WriteStep step, const QString& path)> refuse) {
  std::lock_guard lock(refusalMutex());
  // Passing an empty function disarms the hook. Both updates happen under the lock, so a reader
  // that sees the flag set waits for the lock and then reads the current function.
  refusalArmed.store(static_cast<bool>(refuse), std::memory_order_release);
  refusal() = std::move(refuse);
}

void setSyncRefusalForTesting(std::function<int(const QString& path)> refuse) {
  std::lock_guard lock(refusalMutex());
  syncRefusalArmed.store(static_cast<bool>(refuse), std::memory_order_release);
  syncRefusal() = std::move(refuse);
}

// ---------------------------------------------------------------------------
// Paths

std::filesystem::path toFsPath(const QString& path) {
#ifdef Q_OS_WIN
  // On Windows the path goes through wide characters; elsewhere it goes through QFile::encodeName,
  // so names round-trip with fromFsPath.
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

// Gives UTF-8 on Windows and the native file-name bytes of nativePath elsewhere.
QByteArray zipPath(const QString& path) {
#ifdef Q_OS_WIN
  return path.toUtf8();
#else
  return nativePath(path);
#endif
}

// ---------------------------------------------------------------------------
// Modes

void makePrivateDirs(const QString& path) {
  // Walks the absolute path one component at a time and creates each missing folder. For "/a/b/c",
  // the loop checks "/", "/a", "/a/b" and "/a/b/c" in turn.
  std::error_code ec;
  const std::filesystem::path target = toFsPath(QFileInfo(path).absoluteFilePath());
  std::filesystem::path built;
  for (const auto& part : target) {
    built /= part;
    // An error from is_directory lands in ec and counts as "not a folder", so creation is then
    // tried.
    if (std::filesystem::is_directory(built, ec)) continue;
    if (const int err = refusedWith(WriteStep::Write, fromFsPath(built)))
      throw FileSystemError(errnoText(err), fromFsPath(built), err);
#ifdef Q_OS_WIN
    std::filesystem::create_directory(built, ec);
    if (ec) throw FileSystemError(ecText(ec), fromFsPath(built), ecErrno(ec));
#else
    // New folders get kPrivateFolderMode as filtered by the umask. EEXIST is accepted because
    // another process may create the same folder concurrently.
    if (::mkdir(built.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
      const int err = errno;
      throw FileSystemError(errnoText(err), fromFsPath(built), err);
    }
#endif
  }
  // Catches a component that exists but is not a folder, which the EEXIST case above let through.
  if (!std::filesystem::is_directory(target, ec)) throw FileSystemError(QStringLiteral("Not a folder"), path);
}

// Returns how many entries had their mode changed, the root included. Errors are swallowed and
// count nothing. On Windows nothing is changed and 0 is returned.
int tightenPrivateTree(const QString& root) noexcept {
#ifdef Q_OS_WIN
  Q_UNUSED(root);
  return 0;
#else
  try {
    const int fd = ::open(nativePath(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    int changed = 0;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != kPrivateFolderMode && ::fchmod(fd, kPrivateFolderMode) == 0)
      ++changed;
    // tightenBelow takes over fd and closes it, so fd is not closed here.
    return changed + tightenBelow(fd, 0);
  } catch (...) {
    return 0;  // only a failed allocation of the path can throw
  }
#endif
}

// ---------------------------------------------------------------------------
// Descriptors

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Self-assignment is skipped because close() would otherwise shut the descriptor that is about
  // to be kept.
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

// release() empties the object before the close, so a failed close never leaves a descriptor to
// close twice. Returns true when there was nothing to close.
bool UniqueFd::close() {
  if (fd_ < 0) return true;
  const int fd = release();
#ifdef Q_OS_WIN
  return ::_close(fd) == 0;
#else
  return ::close(fd) == 0;
#endif
}

#ifdef Q_OS_WIN

int openNoFollow(const QString& path, int flags, int mode) {
  Q_UNUSED(mode);  // the folder's inherited ACL decides who may read
  // Only opens that may write, create or truncate ask the hook. refusedWith has already set errno
  // for the caller.
  if ((flags & (_O_WRONLY | _O_RDWR | _O_CREAT | _O_TRUNC)) && refusedWith(WriteStep::Write, path)) return -1;
  const int access = flags & (_O_RDONLY | _O_WRONLY | _O_RDWR);
  const DWORD desired =
      access == _O_RDWR ? (GENERIC_READ | GENERIC_WRITE) : access == _O_WRONLY ? GENERIC_WRITE : GENERIC_READ;
  // The flags choose the disposition. O_CREAT|O_EXCL gives CREATE_NEW, which fails if the name
  // exists. O_CREAT|O_TRUNC gives CREATE_ALWAYS, O_CREAT alone gives OPEN_ALWAYS, and a plain
  // O_TRUNC truncates only an existing file.
  DWORD disposition = OPEN_EXISTING;
  if ((flags & _O_CREAT) && (flags & _O_EXCL))
    disposition = CREATE_NEW;
  else if ((flags & _O_CREAT) && (flags & _O_TRUNC))
    disposition = CREATE_ALWAYS;
  else if (flags & _O_CREAT)
    disposition = OPEN_ALWAYS;
  else if (flags & _O_TRUNC)
    disposition = TRUNCATE_EXISTING;
  // FILE_FLAG_OPEN_REPARSE_POINT: a link (reparse point) is opened itself,
  // never its target; CREATE_NEW refuses one standing at the name.
  HANDLE h = CreateFileW(wide(path), desired, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    setErrnoFromWindows();
    return -1;
  }
  // On success the C runtime owns the handle and closes it with the descriptor. Only on failure
  // must the handle be closed here.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), access | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

int openForReading(const QString& path, bool regularOnly) {
  struct _stat64 st {};
  // With regularOnly, the path is checked before the open and the descriptor again after it. A
  // path switched to a folder or device in between is refused with EINVAL.
  if (regularOnly) {
    if (_wstat64(wide(path), &st) != 0) return -1;
    if (!(st.st_mode & _S_IFREG)) {
      errno = EINVAL;
      return -1;
    }
  }
  const int fd = _wopen(wide(path), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0 || !regularOnly) return fd;
  if (_fstat64(fd, &st) != 0 || !(st.st_mode & _S_IFREG)) {
    _close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

bool writeAll(int fd, const char* data, qint64 size) {
  while (size > 0) {
    // At most kIoPiece bytes go per call because _write takes an unsigned count. A 3 GiB buffer is
    // written as three 1 GiB pieces.
    const int n = _write(fd, data, static_cast<unsigned>(std::min(size, kIoPiece)));
    if (n < 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

bool writeAllAt(int fd, const char* data, qint64 size, qint64 offset) {
  // With no positional write here, the file position is saved, moved to offset and restored
  // afterwards. The call succeeds only if both the write and the restore succeed.
  const qint64 was = _lseeki64(fd, 0, SEEK_CUR);
  if (was < 0 || _lseeki64(fd, offset, SEEK_SET) != offset) return false;
  const bool ok = writeAll(fd, data, size);
  return _lseeki64(fd, was, SEEK_SET) == was && ok;
}

bool readAllAt(int fd, char* data, qint64 size, qint64 offset) {
  const qint64 was = _lseeki64(fd, 0, SEEK_CUR);
  if (was < 0 || _lseeki64(fd, offset, SEEK_SET) != offset) return false;
  bool ok = true;
  while (ok && size > 0) {
    const int n = _read(fd, data, static_cast<unsigned>(std::min(size, kIoPiece)));
    // A read of 0, meaning end of file before size bytes, or an error stops the loop and fails the
    // call; the position is still restored.
    ok = n > 0;
    data += ok ? n : 0;
    size -= ok ? n : 0;
  }
  return _lseeki64(fd, was, SEEK_SET) == was && ok;
}

namespace {
qint64 readSome(int fd, char* data, qint64 size) {
  return _read(fd, data, static_cast<unsigned>(std::min(size, kIoPiece)));
}
}  // namespace

// Every copy on Windows goes through copyByHand's buffer.
qint64 copyContents(int in, int out) { return copyByHand(in, out, 0); }

std::optional<FileFacts> factsOf(int fd) {
  struct _stat64 st {};
  if (_fstat64(fd, &st) != 0) return std::nullopt;
  // _fstat64 gives no owner, so ownedByMe is always true on Windows.
  return FileFacts{(st.st_mode & _S_IFREG) != 0, static_cast<qint64>(st.st_size), true,
                   static_cast<qint64>(st.st_nlink)};
}

qint64 positionOf(int fd) { return _lseeki64(fd, 0, SEEK_CUR); }

// Truncates to length and moves the position there, so the next write starts at the new end.
bool cutBack(int fd, qint64 length) { return _chsize_s(fd, length) == 0 && _lseeki64(fd, length, SEEK_SET) == length; }

bool setMode(int, int) { return true; }

bool syncFd(int fd) { return _commit(fd) == 0; }

bool syncFolder(const QString&) { return true; }  // NTFS keeps the entries with the synced files

// Returns true only when this call created the folder. An existing name gives false, and any other
// failure throws.
bool createPrivateFolderIfFree(const QString& path) {
  std::error_code ec;
  if (const int err = refusedWith(WriteStep::Write, path)) throw FileSystemError(errnoText(err), path, err);
  if (std::filesystem::create_directory(toFsPath(path), ec)) return true;
  if (!ec || ec == std::errc::file_exists) return false;
  throw FileSystemError(ecText(ec), path, ecErrno(ec));
}

#else  // POSIX

int openNoFollow(const QString& path, int flags, int mode) {
  if ((flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) && refusedWith(WriteStep::Write, path)) return -1;
  // Adds no-follow and close-on-exec to the caller's flags. The mode only applies when O_CREAT
  // creates the file.
  return ::open(nativePath(path).constData(), flags | kNoFollow, static_cast<mode_t>(mode));
}

int openForReading(const QString& path, bool regularOnly) {
  const QByteArray native = nativePath(path);
  struct stat st {};
  if (regularOnly) {
    if (::stat(native.constData(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
      errno = EINVAL;
      return -1;
    }
  }
  // O_NONBLOCK and O_NOCTTY keep an open of a planted FIFO or terminal from hanging. The fstat
  // check below then refuses it.
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK | O_NOCTTY : 0));
  if (fd < 0 || !regularOnly) return fd;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

namespace {
qint64 readSome(int fd, char* data, qint64 size) {
  while (true) {
    const ssize_t n = ::read(fd, data, static_cast<size_t>(std::min(size, kIoPiece)));
    // EINTR is retried. Any other error returns -1, and a count of 0 means end of file.
    if (n >= 0 || errno != EINTR) return n;
  }
}
}  // namespace

bool writeAll(int fd, const char* data, qint64 size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(std::min(size, kIoPiece)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

bool writeAllAt(int fd, const char* data, qint64 size, qint64 offset) {
  while (size > 0) {
    // pwrite leaves the descriptor's position unchanged, so offset is advanced by hand after each
    // piece.
    const ssize_t n = ::pwrite(fd, data, static_cast<size_t>(std::min(size, kIoPiece)), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= n;
    offset += n;
  }
  return true;
}

bool readAllAt(int fd, char* data, qint64 size, qint64 offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, static_cast<size_t>(std::min(size, kIoPiece)), offset);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 is end of file before size bytes arrived and counts as a failure.
    if (n <= 0) return false;
    data += n;
    size -= n;
    offset += n;
  }
  return true;
}

qint64 copyContents(int in, int out) {
  qint64 total = 0;
  while (true) {
    // With null offsets, both descriptors' positions advance. After a fallback, copyByHand picks
    // up where the kernel copy stopped, and total carries the bytes already copied.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(kIoPiece), 0);
    if (n < 0 && errno == EINTR) continue;
    // File systems that cannot copy in the kernel are copied by hand.
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) break;
    if (n < 0) return -1;
    if (n == 0) return total;
    total += n;
  }
  return copyByHand(in, out, total);
}

std::optional<FileFacts> factsOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  // The owner check is against the effective user id.
  return FileFacts{S_ISREG(st.st_mode), static_cast<qint64>(st.st_size), st.st_uid == ::geteuid(),
                   static_cast<qint64>(st.st_nlink)};
}

qint64 positionOf(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

bool cutBack(int fd, qint64 length) { return ::ftruncate(fd, length) == 0 && ::lseek(fd, length, SEEK_SET) == length; }

bool setMode(int fd, int mode) { return ::fchmod(fd, static_cast<mode_t>(mode)) == 0; }

bool syncFd(int fd) { return ::fsync(fd) == 0; }

bool syncFolder(const QString& folder) {
  // Syncing the folder itself makes a new or renamed entry in it durable. Returns false when the
  // folder cannot be opened or synced.
  const int fd = ::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

bool createPrivateFolderIfFree(const QString& path) {
  if (const int err = refusedWith(WriteStep::Write, path)) throw FileSystemError(errnoText(err), path, err);
  if (::mkdir(nativePath(path).constData(), kPrivateFolderMode) == 0) return true;
  const int err = errno;
  if (err == EEXIST) return false;
  throw FileSystemError(errnoText(err), path, err);
}

#endif

namespace {
// The rest of `in` to `out` through a buffer; `total` counts what came before.
qint64 copyByHand(int in, int out, qint64 total) {
  // Copies through a 1 MiB buffer. A read error or a failed writeAll returns -1 with errno from
  // the failing call; otherwise the result is the grand total.
  std::vector<char> buf(1 << 20);
  while (true) {
    const qint64 n = readSome(in, buf.data(), static_cast<qint64>(buf.size()));
    if (n < 0) return -1;
    if (n == 0) return total;
    if (!writeAll(out, buf.data(), n)) return -1;
    total += n;
  }
}
}  // namespace

int createFresh(const QString& path, int mode) {
  // Whatever stands at the name, a link included, is removed first. The exclusive create then
  // fails rather than reuse a file that appears in between.
  removeQuietly(path);
  return openNoFollow(path, O_WRONLY | O_CREAT | O_EXCL, mode);
}

// ---------------------------------------------------------------------------
// Whole files

bool writeOwnFileInSharedFolder(const QString& path, const QByteArray& bytes) {
#ifdef Q_OS_WIN
  QFile f(path);
  // On Windows this opens through QFile and truncates. The link and owner checks of the POSIX
  // branch are not made here.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(bytes) == bytes.size() && f.flush();
#else
  // Without O_NONBLOCK a pipe planted at the name would hold the open until
  // someone reads it; it is then refused as not a regular file.
  UniqueFd fd(openNoFollow(path, O_WRONLY | O_CREAT | O_NONBLOCK, kPrivateFileMode));
  if (!fd.valid()) return false;
  const std::optional<FileFacts> facts = factsOf(fd.get());
  // A second name means a hard link was planted: writing would go through to
  // whatever it points at.
  const bool ok = facts && facts->regular && facts->ownedByMe && facts->links == 1 &&
                  setMode(fd.get(), kPrivateFileMode) && cutBack(fd.get(), 0) && writeAll(fd.get(), bytes) &&
                  syncFd(fd.get());
  // The close is always tried, and a failed close also makes the result false.
  return fd.close() && ok;
#endif
}

namespace {
void writeWholeFile(const QString& path, const QByteArray& bytes, bool exclusive, bool synced) {
  // exclusive adds O_EXCL and fails if the name exists; otherwise O_TRUNC empties an existing
  // file.
  UniqueFd fd(openNoFollow(path, O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC), kPrivateFileMode));
  if (!fd.valid()) {
    const int err = errno;
    throw FileSystemError(QStringLiteral("Cannot create the file: ") + errnoText(err), path, err);
  }
  // A reused file keeps its old mode unless told otherwise.
  bool ok = exclusive || setMode(fd.get(), kPrivateFileMode);
  ok = ok && writeAll(fd.get(), bytes) && (!synced || syncFd(fd.get()));
  // errno is captured before close, which can overwrite it. If every step before close succeeded,
  // the close's own errno is reported instead.
  int err = errno;
  if (!fd.close() || !ok) {
    if (ok) err = errno;
    // The file is removed on any failure, even when exclusive was false and a file stood at the
    // name before.
    removeQuietly(path);
    throw FileSystemError(QStringLiteral("Cannot write the file: ") + errnoText(err), path, err);
  }
}
}  // namespace

void writeFileSynced(const QString& path, const QByteArray& bytes, bool exclusive) {
  writeWholeFile(path, bytes, exclusive, true);
}

void writeFileBytes(const QString& path, const QByteArray& bytes) { writeWholeFile(path, bytes, false, false); }

void syncFile(const QString& path) {
#ifdef Q_OS_WIN
  UniqueFd fd(openNoFollow(path, O_RDWR));  // committing needs write access there
#else
  UniqueFd fd(openForReading(path));
#endif
  // The sync hook is asked only once the file has opened, and its errno takes the place of the
  // real one in the error.
  const int refused = fd.valid() ? syncRefusedWith(path) : 0;
  if (!fd.valid() || refused != 0 || !syncFd(fd.get())) {
    throw syncFailure(path, refused != 0 ? refused : errno);
  }
}

// Refused files throw before anything is synced. On Linux, true comes only when one syncfs covers
// every path: all must lie on the device of the first folder, or of the first file when there are
// no folders. Empty lists give true there. Otherwise, and on other platforms, the result is false.
bool syncFileSystemOf(const QStringList& files, const QStringList& folders) {
  for (const QString& file : files)
    if (const int refused = syncRefusedWith(file)) throw syncFailure(file, refused);
#ifdef Q_OS_LINUX
  if (files.isEmpty() && folders.isEmpty()) return true;
  const QString& first = folders.isEmpty() ? files.first() : folders.first();
  UniqueFd fd(::open(nativePath(first).constData(), O_RDONLY | O_CLOEXEC | kNoFollow | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return false;
  const dev_t disk = st.st_dev;
  const auto onDisk = [disk](const QString& path) {
    struct stat s {};
    // lstat judges a link by the device it sits on, not by its target's.
    return ::lstat(nativePath(path).constData(), &s) == 0 && s.st_dev == disk;
  };
  if (!std::all_of(files.begin(), files.end(), onDisk) || !std::all_of(folders.begin(), folders.end(), onDisk))
    return false;
  return ::syncfs(fd.get()) == 0;
#else
  return false;
#endif
}

// The file is opened read-only only to start write-back of the whole file; offset 0 and length 0
// reach to its end. Failures are ignored.
void startWriteBack(const QString& path) noexcept {
  UniqueFd fd(openNoFollow(path, O_RDONLY));
  if (fd.valid()) startWriteBack(fd.get(), 0, 0);
}

void startWriteBack(int fd, qint64 offset, qint64 length) noexcept {
#ifdef Q_OS_LINUX
  ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
}

// The source must be a regular file. The target is created fresh with kPrivateFileMode, so the
// copy never takes the source's mode. Every error names the source path.
qint64 copyFileBytes(const QString& from, const QString& to) {
  // A stale file (or link) of the target's name is removed, never written through.
  removeQuietly(to);
  auto failed = [&from](int err) {
    return FileSystemError(QStringLiteral("Cannot copy the file: ") + errnoText(err), from, err);
  };
  UniqueFd in(openForReading(from));
  if (!in.valid()) throw failed(errno);
  UniqueFd out(createFresh(to, kPrivateFileMode));
  if (!out.valid()) throw failed(errno);
  const qint64 size = copyContents(in.get(), out.get());
  int err = errno;
  // A failed close after a good copy supplies its own errno, and the partial target is removed
  // either way.
  if (!out.close() || size < 0) {
    if (size >= 0) err = errno;
    removeQuietly(to);
    throw failed(err);
  }
  return size;
}

// If the sync of the finished copy fails, the copy is removed before the error goes on.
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

void renameOver(const QString& from, const QString& to, bool durable) {
  std::error_code ec;
  // The hook is asked with the Rename step and the target path.
  if (const int err = refusedWith(WriteStep::Rename, to))
    throw FileSystemError(QStringLiteral("Cannot rename the file into place: ") + errnoText(err), to, err);
  // std::filesystem::rename replaces a target file that already exists.
  std::filesystem::rename(toFsPath(from), toFsPath(to), ec);
  if (ec)
    throw FileSystemError(QStringLiteral("Cannot rename the file into place: ") + ecText(ec), to, ecErrno(ec));
  // With durable, the target's folder is synced so that the new entry survives a crash.
  if (durable) syncFolder(QFileInfo(to).absolutePath());
}

// Errors, including a missing name, land in ec and are dropped. remove deletes a link itself, not
// its target, and removes a folder only when it is empty.
void removeQuietly(const QString& path) {
  std::error_code ec;
  std::filesystem::remove(toFsPath(path), ec);
}

void writeFileAtomic(const QString& path, const QByteArray& bytes, const QString& tmpSuffix) {
  // With path "notes.db" and suffix ".tmp", the bytes go to "notes.db.tmp", are synced, then
  // renamed over "notes.db".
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

void writeChosenFileAtomic(const QString& path, const QByteArray& bytes) {
  // The random part is 64 bits printed as 16 zero-padded hex digits, for example
  // "a.txt.0123456789abcdef.part".
  const QString tmp =
      path + QStringLiteral(".%1.part").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
  writeFileSynced(tmp, bytes, true);  // exclusive: never reuses a file that is there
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
  // A negative expectedSize turns the size check off.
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

QString removeTree(const QString& path) {
  std::error_code ec;
  std::filesystem::remove_all(toFsPath(path), ec);
  // Returns an empty string on success and the error text otherwise; a missing path is not an
  // error.
  return ec ? ecText(ec) : QString();
}

void removeStaleFolders(const QString& parent, const QString& prefix, qint64 olderThanSecs) {
  // Removes the folders in parent whose names start with prefix and were last modified more than
  // olderThanSecs seconds ago. With 3600, a folder touched 3601 seconds ago goes and one touched
  // 3600 seconds ago stays.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  for (const QFileInfo& fi :
       QDir(parent).entryInfoList({prefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
    // Links are skipped, so a link to a folder elsewhere is never followed into.
    if (fi.isSymLink() || fi.lastModified().toUTC().secsTo(now) <= olderThanSecs) continue;
    // The error text removeTree returns is not acted on.
    removeTree(fi.absoluteFilePath());
  }
}

}  // namespace talvoren
