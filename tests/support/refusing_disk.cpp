/*
 * Makes the program's writes refusable on demand through two hooks installed by RefusingDisk's
 * constructor. One is a callback handed to the program's file layer; the other is a SQLite VFS
 * that wraps the default one and is registered as the new default. Both hooks funnel into answer,
 * which decides under a mutex, from the set errno and the path filter, whether to refuse, and
 * counts each refusal. The VFS forwards every call to the wrapped one except writable opens,
 * writes and growing shared memory, which it checks first, and it reports the refused errno as the
 * system error. The destructor detaches both hooks and makes the wrapped VFS the default again.
 */
#include "support/refusing_disk.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>

#include "platform/file_io.h"

namespace talvoren::test {
namespace {

// The double that answers, or none: the wrapping VFS stays registered and
// passes everything through once its double has gone.
std::atomic<RefusingDisk*> current{nullptr};
// The default VFS at the moment the wrapper was first built; every shim call forwards to it.
sqlite3_vfs* realVfs = nullptr;
// The errno of the last call the VFS refused on this thread, which SQLite
// asks for right after the failure (sqlite3_system_errno).
thread_local int lastRefusal = 0;

// For these errors renames fail and even writable opens of existing files are checked; ENOSPC and
// EIO refuse only creating and writing.
bool refusesEverything(int err) { return err == EROFS || err == EACCES || err == EPERM; }

// Refuses a write of `path`; the errno, or 0.
int refusal(const QString& path) {
  RefusingDisk* disk = current.load();
  if (!disk || path.isEmpty()) return 0;
  const int err = disk->answer(path, false);
  // Only a refusal overwrites the saved errno, so a call that passes leaves the last refusal in
  // place for sqlite3_system_errno.
  if (err) lastRefusal = err;
  return err;
}

// Sits at the start of the szOsFile block SQLite allocates, with the wrapped VFS's own file struct
// placed right after it. base must stay first so that SQLite's sqlite3_file pointer can be cast to
// ShimFile.
struct ShimFile {
  sqlite3_file base;
  sqlite3_file* real;  // the wrapped file, right behind this struct
  QString* path;
};

sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->real; }
const QString& pathOf(sqlite3_file* f) { return *reinterpret_cast<ShimFile*>(f)->path; }

int shimClose(sqlite3_file* f) {
  auto* shim = reinterpret_cast<ShimFile*>(f);
  const int rc = shim->real->pMethods->xClose(shim->real);
  // The path copy made in shimOpen is freed once the wrapped file has closed.
  delete shim->path;
  shim->path = nullptr;
  return rc;
}
int shimRead(sqlite3_file* f, void* p, int n, sqlite3_int64 at) {
  return realOf(f)->pMethods->xRead(realOf(f), p, n, at);
}
int shimWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
  // ENOSPC maps to SQLITE_FULL; any other errno maps to a write I/O error.
  if (const int err = refusal(pathOf(f))) return err == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
  return realOf(f)->pMethods->xWrite(realOf(f), p, n, at);
}
int shimTruncate(sqlite3_file* f, sqlite3_int64 size) { return realOf(f)->pMethods->xTruncate(realOf(f), size); }
int shimSync(sqlite3_file* f, int flags) { return realOf(f)->pMethods->xSync(realOf(f), flags); }
int shimFileSize(sqlite3_file* f, sqlite3_int64* size) { return realOf(f)->pMethods->xFileSize(realOf(f), size); }
int shimLock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xLock(realOf(f), level); }
int shimUnlock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xUnlock(realOf(f), level); }
int shimCheckReservedLock(sqlite3_file* f, int* out) {
  return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}
int shimFileControl(sqlite3_file* f, int op, void* arg) {
  return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
}
int shimSectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int shimDeviceCharacteristics(sqlite3_file* f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); }
// The shared-memory file is made and grown here, not through xOpen.
int shimShmMap(sqlite3_file* f, int page, int pageSize, int extend, void volatile** out) {
  // Only a call that may grow the mapping is checked, against the path with -shm appended because
  // that is the file being grown; mapping regions that already exist always passes.
  if (extend && refusal(pathOf(f) + QStringLiteral("-shm"))) return SQLITE_IOERR_SHMSIZE;
  return realOf(f)->pMethods->xShmMap(realOf(f), page, pageSize, extend, out);
}
int shimShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void shimShmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
int shimShmUnmap(sqlite3_file* f, int deleteFlag) { return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag); }
int shimFetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return realOf(f)->pMethods->xFetch(realOf(f), at, n, out);
}
int shimUnfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return realOf(f)->pMethods->xUnfetch(realOf(f), at, p); }

// Version 3 makes SQLite use the shared-memory and memory-map slots; each slot forwards to the
// wrapped file.
const sqlite3_io_methods shimMethods = {
    3,         shimClose,    shimRead,     shimWrite,         shimTruncate,           shimSync,
    shimFileSize, shimLock,  shimUnlock,   shimCheckReservedLock, shimFileControl,    shimSectorSize,
    shimDeviceCharacteristics, shimShmMap, shimShmLock,       shimShmBarrier,         shimShmUnmap,
    shimFetch, shimUnfetch,
};

int shimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  auto* shim = reinterpret_cast<ShimFile*>(file);
  // pMethods stays null until the wrapped open succeeds, which tells SQLite not to call xClose
  // after a failed open.
  shim->base.pMethods = nullptr;
  shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
  shim->path = nullptr;
  const QString path = name ? QString::fromUtf8(name) : QString();
  // A create counts only when the file is absent. For example, under ENOSPC reopening an existing
  // file read-write is allowed. Under EACCES with a filter matching the path, the same open
  // returns SQLITE_CANTOPEN. A read-only open always goes through.
  const bool creating = (flags & SQLITE_OPEN_CREATE) && !QFileInfo::exists(path);
  RefusingDisk* disk = current.load();
  if (disk && (flags & SQLITE_OPEN_READWRITE) && (creating || refusesEverything(disk->err())) &&
      refusal(path))
    return SQLITE_CANTOPEN;
  const int rc = realVfs->xOpen(realVfs, name, shim->real, flags, outFlags);
  if (rc != SQLITE_OK) return rc;
  shim->path = new QString(path);
  shim->base.pMethods = &shimMethods;
  return SQLITE_OK;
}

int shimDelete(sqlite3_vfs*, const char* name, int syncDir) { return realVfs->xDelete(realVfs, name, syncDir); }
int shimAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return realVfs->xAccess(realVfs, name, flags, out);
}
int shimFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return realVfs->xFullPathname(realVfs, name, n, out);
}
void* shimDlOpen(sqlite3_vfs*, const char* name) { return realVfs->xDlOpen(realVfs, name); }
void shimDlError(sqlite3_vfs*, int n, char* out) { realVfs->xDlError(realVfs, n, out); }
void (*shimDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return realVfs->xDlSym(realVfs, handle, symbol);
}
void shimDlClose(sqlite3_vfs*, void* handle) { realVfs->xDlClose(realVfs, handle); }
int shimRandomness(sqlite3_vfs*, int n, char* out) { return realVfs->xRandomness(realVfs, n, out); }
int shimSleep(sqlite3_vfs*, int micros) { return realVfs->xSleep(realVfs, micros); }
int shimCurrentTime(sqlite3_vfs*, double* out) { return realVfs->xCurrentTime(realVfs, out); }
int shimGetLastError(sqlite3_vfs*, int n, char* out) {
  // The saved errno, once any refusal happened on this thread, takes precedence over the wrapped
  // VFS's error; sqlite3_system_errno reports it.
  if (lastRefusal) return lastRefusal;
  return realVfs->xGetLastError(realVfs, n, out);
}
int shimCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return realVfs->xCurrentTimeInt64(realVfs, out); }

sqlite3_vfs& shimVfs() {
  // Built once on first use: the default VFS at that moment becomes the wrapped one, and each file
  // slot holds the wrapped file's size on top of ShimFile.
  static sqlite3_vfs vfs = [] {
    realVfs = sqlite3_vfs_find(nullptr);
    sqlite3_vfs v{};
    // Version 2 has no system-call override slots, so SQLite does not look for them.
    v.iVersion = 2;
    v.szOsFile = static_cast<int>(sizeof(ShimFile)) + realVfs->szOsFile;
    v.mxPathname = realVfs->mxPathname;
    v.zName = "talvoren_refusing_disk";
    v.xOpen = shimOpen;
    v.xDelete = shimDelete;
    v.xAccess = shimAccess;
    v.xFullPathname = shimFullPathname;
    v.xDlOpen = shimDlOpen;
    v.xDlError = shimDlError;
    v.xDlSym = shimDlSym;
    v.xDlClose = shimDlClose;
    v.xRandomness = shimRandomness;
    v.xSleep = shimSleep;
    v.xCurrentTime = shimCurrentTime;
    v.xGetLastError = shimGetLastError;
    v.xCurrentTimeInt64 = shimCurrentTimeInt64;
    return v;
  }();
  return vfs;
}

}  // namespace

RefusingDisk::RefusingDisk() {
  sqlite3_vfs& vfs = shimVfs();
  // The double is published before registration, so the first open through the new default already
  // sees it.
  current.store(this);
  sqlite3_vfs_register(&vfs, 1);
  // Renames are told apart so that answer can let them through for errors that need no room.
  setWriteRefusalForTesting([this](WriteStep step, const QString& path) {
    return answer(path, step == WriteStep::Rename);
  });
}

RefusingDisk::~RefusingDisk() {
  setWriteRefusalForTesting(nullptr);
  current.store(nullptr);
  // The wrapper is unregistered and the wrapped VFS made the default again; the static wrapper
  // itself stays for a later double.
  sqlite3_vfs_unregister(&shimVfs());
  sqlite3_vfs_register(realVfs, 1);
}

void RefusingDisk::refuse(int err, std::function<bool(const QString& path)> which) {
  std::lock_guard lock(mutex_);
  err_ = err;
  which_ = std::move(which);
  // The count and the calling thread's saved errno restart with each new refusal.
  refused_ = 0;
  lastRefusal = 0;
}

void RefusingDisk::allow() { refuse(0); }

int RefusingDisk::err() const {
  std::lock_guard lock(mutex_);
  return err_;
}

int RefusingDisk::answer(const QString& path, bool renaming) {
  std::lock_guard lock(mutex_);
  // Nothing is refused while err_ is 0, or when a filter is set and rejects the path. For example,
  // refuse(ENOSPC, a filter matching names ending in .db) refuses writing a.db, lets b.txt through
  // and lets a rename of a.db go on, whereas EROFS would refuse that rename.
  if (err_ == 0 || (which_ && !which_(path))) return 0;
  // A full or failing disk still renames: a new name needs no room.
  if (renaming && !refusesEverything(err_)) return 0;
  ++refused_;
  return err_;
}

}  // namespace talvoren::test
