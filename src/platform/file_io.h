#pragma once

// The program's one file I/O layer: path conversion, descriptor calls, the
// no-follow opens, syncing, owner-only modes and atomic replacement. Every
// POSIX call of the core library lives here (and in the other platform
// files), each with its Windows form beside it.
//
// Files that must never be seen half-written: the bytes go to a file beside
// the target (the target's name plus a suffix such as ".tmp" or ".part"), are
// flushed and synced to the disk, and that file is then renamed over the
// target in one step. A reader sees either the old file or the whole new one.
//
// Modes: everything the program writes below the application-support folder
// holds counselling records or their keys, so the folders are made 0700 and
// the files 0600 on Linux. The atomic writes and copies below always create
// their files 0600, wherever they write: what goes through them elsewhere
// (backup archives, key copies) is just as private. Windows keeps the per-user
// folders private through their inherited ACLs; modes mean nothing there.

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/errors.h"

namespace talvoren {

// ---------------------------------------------------------------------------
// Refusals

// How the disk refused a call, read from its errno: full (ENOSPC, EDQUOT),
// not writable (EROFS, EACCES, EPERM: a read-only disk or a folder the user
// may not write), or failing (EIO). None for every other errno. None of these
// says anything about what a file holds.
enum class DiskRefusal { None, Full, NotWritable, Failing };
DiskRefusal diskRefusalOf(int systemError);

// The errno of an error code as SQLite reports it (sqlite3_system_errno):
// errno itself, on Windows the GetLastError code mapped to errno (0 when it
// has no counterpart; a sharing or lock violation maps to EBUSY).
int errnoOfSystemError(int systemError);

// Tests stand for a full, read-only or forbidding disk: before this layer
// opens a file for writing, makes a folder (Write) or renames over a name
// (Rename), `refuse` answers the errno to fail that call with, 0 to let it go
// on. Null: nothing is refused.
enum class WriteStep { Write, Rename };
void setWriteRefusalForTesting(std::function<int(WriteStep step, const QString& path)> refuse);
// Tests stand for a disk that fails to flush a file (EIO): before syncFile
// syncs `path`, `refuse` answers the errno to fail it with, 0 to let it go
// on. Null: nothing is refused.
void setSyncRefusalForTesting(std::function<int(const QString& path)> refuse);

// ---------------------------------------------------------------------------
// Paths

// A path as the operating system's file calls take it: std::filesystem from
// UTF-16 on Windows (never the ANSI code page), from the file-system encoding
// elsewhere. Every std::filesystem call goes through this one conversion.
std::filesystem::path toFsPath(const QString& path);
// The same path as bytes for the POSIX calls.
QByteArray nativePath(const QString& path);
QString fromFsPath(const std::filesystem::path& path);
// A path as libzip's file functions take it: on Windows libzip reads its
// `const char*` names as UTF-8 and widens them itself; elsewhere the native
// bytes.
QByteArray zipPath(const QString& path);

// ---------------------------------------------------------------------------
// Modes

inline constexpr int kPrivateFileMode = 0600;
inline constexpr int kPrivateFolderMode = 0700;
// What a file gets when nothing private is asked for (the umask trims it).
inline constexpr int kDefaultFileMode = 0666;

// Creates `path` and every missing folder above it, each new one owner-only
// (0700 on Linux; Windows keeps the per-user folders private already).
// Throws FileSystemError.
void makePrivateDirs(const QString& path);

// Makes an existing tree owner-only: folders 0700, regular files 0600. Links
// inside are neither followed nor changed (`root` itself may be one). Cheap
// on a tree already private: one lstat per entry, a chmod only where a mode
// differs. Best effort: entries that cannot be reached or changed are passed
// over; never throws. Returns the number of entries changed. Nothing to do on
// Windows.
int tightenPrivateTree(const QString& root) noexcept;

// ---------------------------------------------------------------------------
// Descriptors. Calls that return a descriptor give -1 with errno set on
// failure; calls that return bool keep errno of the failed step.

// Owns a descriptor and closes it on every way out.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { close(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; false when the close reports an error (a write error on some
  // file systems shows only here).
  bool close();

 private:
  int fd_;
};

// Opens `path` with `flags` (O_RDONLY, O_WRONLY, O_RDWR, O_CREAT, O_EXCL,
// O_TRUNC) without following a link at its last component, and without the
// descriptor leaking into child processes; a new file gets `mode`.
int openNoFollow(const QString& path, int flags, int mode = kPrivateFileMode);
// A new, empty file at `path` for writing: an old file or link of that name
// is removed first (never written through), and a link planted in between is
// refused.
int createFresh(const QString& path, int mode = kPrivateFileMode);
// Opens an existing file for reading (following links, as a user's own paths
// may be links). With `regularOnly` only a regular file is opened: a pipe or
// a device is refused before the open, the open never waits should one be
// swapped in, and what was opened is checked again (errno EINVAL when it is
// not a regular file).
int openForReading(const QString& path, bool regularOnly = false);

// The whole of `size` bytes, retrying short and interrupted writes.
bool writeAll(int fd, const char* data, qint64 size);
inline bool writeAll(int fd, const QByteArray& bytes) { return writeAll(fd, bytes.constData(), bytes.size()); }
// The same at `offset`, leaving the file position alone.
bool writeAllAt(int fd, const char* data, qint64 size, qint64 offset);
// Exactly `size` bytes from `offset`; false at a read error or an early end.
bool readAllAt(int fd, char* data, qint64 size, qint64 offset);
// Copies the rest of `in` to `out` (in the kernel where it can); returns the
// bytes copied, or -1.
qint64 copyContents(int in, int out);

// What fstat tells about an open file.
struct FileFacts {
  bool regular = false;
  qint64 size = 0;
  bool ownedByMe = false;  // always true on Windows
  qint64 links = 1;        // names the file has
};
std::optional<FileFacts> factsOf(int fd);
// The descriptor's file position, or -1.
qint64 positionOf(int fd);
// Cuts the file back to `length` and puts the position there.
bool cutBack(int fd, qint64 length);
// Sets the mode of an open file (nothing to do on Windows).
bool setMode(int fd, int mode);
// Pushes what the file holds down to the disk.
bool syncFd(int fd);
// Makes a rename or a new name inside `folder` survive a power cut; false
// when the folder could not be synced (callers that only try ignore it).
// Nothing to do on Windows.
bool syncFolder(const QString& folder);
// Removes a folder with everything in it (a link inside is removed itself,
// never followed). Answers the failure's text, or a null text when the tree is
// gone.
QString removeTree(const QString& path);
// Removes the folders directly in `parent` whose names start with `prefix`
// and that were last changed more than `olderThanSecs` ago: what killed runs
// left of their staging. Links are left alone. Best effort.
void removeStaleFolders(const QString& parent, const QString& prefix, qint64 olderThanSecs);
// Creates the one folder `path` (its parent must exist), owner-only, unless
// something of that name exists already: false then. For names that must be
// claimed by one writer only. Throws FileSystemError on any other failure.
bool createPrivateFolderIfFree(const QString& path);

// ---------------------------------------------------------------------------
// Whole files

// Writes `bytes` to `path` + `tmpSuffix`, syncs it and renames it over `path`.
// On failure the target is unchanged and the transient file is removed.
void writeFileAtomic(const QString& path, const QByteArray& bytes, const QString& tmpSuffix = QStringLiteral(".tmp"));

// As writeFileAtomic, for a place the user chose (an export): the transient
// file beside `path` gets a fresh random name that nothing else has, so an
// unrelated file of the user's ("report.pdf.tmp") is never removed and two
// exports to one place do not undo each other's half-written file.
void writeChosenFileAtomic(const QString& path, const QByteArray& bytes);

// Copies `from` to `to` + `tmpSuffix`, syncs the copy, checks that its size is
// `expectedSize` (when not negative) and renames it over `to`; returns the
// size. On failure `to` is unchanged and the transient copy is removed.
qint64 copyFileAtomic(const QString& from, const QString& to, const QString& tmpSuffix = QStringLiteral(".part"),
                      qint64 expectedSize = -1);

// Writes a small file in a folder that other users can write to (the
// temporary folder): the file is made or reused owner-only, and a link, a
// pipe, another user's file or a file with a second name planted at `path` is
// never written through. The open never waits. False on any failure.
bool writeOwnFileInSharedFolder(const QString& path, const QByteArray& bytes);

// The single steps, for writers that check the transient file before it
// takes the target's place.

// Writes `bytes` to `path` and syncs it. With `exclusive` the file must not
// exist yet (nor a link of that name): the call fails instead of reusing it.
void writeFileSynced(const QString& path, const QByteArray& bytes, bool exclusive = false);
// The same without the sync (and never exclusive), for a file synced later
// with others (syncTogether).
void writeFileBytes(const QString& path, const QByteArray& bytes);
// Copies `from` to `to` (replacing a stale `to`, never writing through a link
// of that name) and syncs it; returns the size copied.
qint64 copyFileSynced(const QString& from, const QString& to);
// The same without the sync, for a copy that is synced later with `syncFile`.
qint64 copyFileBytes(const QString& from, const QString& to);
// Syncs a file already written.
void syncFile(const QString& path);
// Linux: makes every one of `files` and `folders` reach the disk with one
// syncfs(2) of the file system that holds them, which writes whatever else is
// waiting for that file system too. False, with nothing synced, where that
// is not to be relied on: elsewhere, when a path is missing or on another
// file system, or when the sync reports a failure, which may be another
// file's; the caller then syncs them one by one, which tells whose it was.
// A file the tests refuse (setSyncRefusalForTesting) fails as syncFile does.
bool syncFileSystemOf(const QStringList& files, const QStringList& folders);
// Starts writing a file's cached data to the disk without waiting for it, so
// that a later `syncFile` of each of many files finds most of it written. A
// hint only: it does nothing on Windows and never fails.
void startWriteBack(const QString& path) noexcept;
// The same for the `length` bytes at `offset` of an open file, while it is
// still being written.
void startWriteBack(int fd, qint64 offset, qint64 length) noexcept;
// Renames `from` over `to`. With `durable` the folder is synced as well, so
// that the rename survives a power cut; writers of many files that can be
// made again skip that.
void renameOver(const QString& from, const QString& to, bool durable = true);
// Removes a file, or an empty folder, ignoring every failure. A link is
// removed itself; what it points at is never touched.
void removeQuietly(const QString& path);

}  // namespace talvoren
