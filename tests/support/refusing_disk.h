#pragma once

// A disk that refuses writes, for both file layers the program writes
// through: its own (platform/file_io) and SQLite's (a VFS that wraps the
// default one and is made the default while the double lives).
//
// While a refusal is set, a write to a path that `which` accepts fails with
// `err` the way the kernel would have failed it:
// - ENOSPC (a full disk): creating a file or a folder and writing fail; SQLite
//   writes answer SQLITE_FULL, growing the shared-memory file
//   SQLITE_IOERR_SHMSIZE, creating a missing file SQLITE_CANTOPEN; renames
//   and removals still work, as they need no room.
// - EROFS, EACCES (a read-only disk, a folder the user may not write): every
//   open for writing, folder and rename fails, SQLite opens for writing with
//   SQLITE_CANTOPEN.
// - EIO (a failing disk): as ENOSPC, with SQLite writes answering
//   SQLITE_IOERR_WRITE.
// In every case SQLite's system errno (sqlite3_system_errno) is `err`, and
// reads go on as ever.

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>

namespace talvoren::test {

class RefusingDisk {
 public:
  RefusingDisk();
  ~RefusingDisk();
  RefusingDisk(const RefusingDisk&) = delete;
  RefusingDisk& operator=(const RefusingDisk&) = delete;

  // Refuses from now on; an empty `which` refuses every path.
  void refuse(int err, std::function<bool(const QString& path)> which = {});
  // The space is back: nothing is refused any more.
  void allow();
  // How many calls were refused since the last `refuse`.
  int refused() const { return refused_.load(); }

  // The errno to fail a write (or a rename) of `path` with, 0 to let it go
  // on; counts what it refuses.
  int answer(const QString& path, bool renaming);
  int err() const;

 private:
  mutable std::mutex mutex_;
  int err_ = 0;
  std::function<bool(const QString&)> which_;
  std::atomic<int> refused_{0};
};

}  // namespace talvoren::test
