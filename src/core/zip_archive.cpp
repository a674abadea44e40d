/*
 * Reads and writes ZIP archives through libzip and turns its failures into ZipFileError,
 * ZipFormatError, ZipLimitError and ZipWriteError. ZipReader opens an archive once, checks the
 * entry count and total uncompressed size against limits and keeps a list of entries; reading
 * streams an entry in 256 KiB pieces that must add up to its stated size, and extraction writes
 * each file to a ".part" file and renames it over its target. ZipWriter collects entries as libzip
 * sources and builds the archive only on commit: into a ".part" file through ArchiveFileSink,
 * whose own thread writes each full 4 MiB buffer, then synced and renamed over the target; or into
 * a memory buffer that commitToBytes copies out. Discarding or destroying an uncommitted writer
 * removes its ".part" file.
 */
#include "core/zip_archive.h"

#include "platform/file_io.h"
#include "platform/safe_path.h"

#include <QFileInfo>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace talvoren {
namespace {

// The buffer size stream() reads with, so each sink call gets at most 256 KiB.
constexpr qint64 kPiece = 256 * 1024;

// The file type bits of a Unix entry's external attributes, as the ZIP
// format stores them whatever system reads it.
constexpr zip_uint32_t kUnixTypeMask = 0170000;
constexpr zip_uint32_t kUnixSymlink = 0120000;

std::string text(const QString& s) { return s.toStdString(); }

// Builds a temporary zip_error_t from a bare code to get libzip's message, then finishes it so
// nothing it holds is left.
QString libzipText(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  QString out = QString::fromUtf8(zip_error_strerror(&err));
  zip_error_fini(&err);
  return out;
}

QString libzipText(zip_error_t* err) { return QString::fromUtf8(zip_error_strerror(err)); }

// A missing, unopenable or unreadable file, or lack of memory, counts as a file error; every other
// code, such as ZIP_ER_NOZIP for an empty file or ZIP_ER_INCONS, means the contents are no usable
// archive.
[[noreturn]] void throwOpenError(const QString& path, int code) {
  const QString reason = libzipText(code);
  const std::string what = "Cannot open the zip file " + text(path) + ": " + text(reason);
  switch (code) {
    case ZIP_ER_NOENT:
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
    case ZIP_ER_MEMORY:
      throw ZipFileError(what, reason);
    default:
      throw ZipFormatError(what, reason);
  }
}

// Only ZipFormatError: the archive opened, but this entry's data could not be read as stated.
[[noreturn]] void throwEntryError(const QString& path, const ZipEntry& e, const QString& reason) {
  throw ZipFormatError("Cannot read \"" + text(e.name) + "\" from the zip file " + text(path) + ": " + text(reason),
                       reason);
}

QString systemText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// The message comes from strerror of the code given, so the caller chooses which errno counts, as
// commit() does when a later close may change errno.
[[noreturn]] void throwWrite(const QString& what, const QString& path, int err) {
  const QString reason = systemText(err);
  throw ZipWriteError(text(what) + " " + text(path) + ": " + text(reason), reason);
}

// Renames a finished ".part" file over its target; a failed rename removes it.
void moveIntoPlace(const QString& from, const QString& to, bool durable) {
  try {
    renameOver(from, to, durable);
  } catch (const FileSystemError& e) {
    // Removing the unrenamed file keeps a failed extraction or commit from leaving a stray ".part"
    // beside the target.
    removeQuietly(from);
    throw ZipWriteError("Cannot move " + text(from) + " to " + text(to) + ": " + text(e.message()), e.message());
  }
}

void makeFolders(const QString& path) {
  try {
    // Folder failures are rethrown as ZipWriteError, the same family extraction uses for its file
    // writes.
    makePrivateDirs(path);
  } catch (const FileSystemError& e) {
    throw ZipWriteError("Cannot create the folder " + text(path) + ": " + text(e.message()), e.message());
  }
}

}  // namespace

// Backslashes become slashes so names from tools that use them compare equal in find() and
// recordingEntryTarget(); the stored name is not changed.
QString ZipEntry::normalizedName() const {
  QString n = name;
  n.replace(u'\\', u'/');
  return n;
}

// ---------------------------------------------------------------------------
// Reading

ZipReader::ZipReader(const QString& path, const ZipLimits& limits) : path_(path) {
  // status() with an error code does not throw; not_found is checked before ec so a missing file
  // is reported as missing whatever ec holds.
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(toFsPath(path), ec);
  if (status.type() == std::filesystem::file_type::not_found) throwOpenError(path, ZIP_ER_NOENT);
  if (ec) throwOpenError(path, ZIP_ER_OPEN);
  // A folder in place of the file is reported as a read failure of the file.
  if (status.type() == std::filesystem::file_type::directory) throwOpenError(path, ZIP_ER_READ);
  // libzip takes an empty file for an empty archive; it is no archive at all.
  const auto size = std::filesystem::file_size(toFsPath(path), ec);
  // When the size cannot be read, ec is set and this check is skipped, leaving zip_open to report
  // the problem.
  if (!ec && size == 0) throwOpenError(path, ZIP_ER_NOZIP);

  // No ZIP_CHECKCONS: it refuses archives that name one entry twice, which
  // phone archives may do (the later entry counts). Each entry's local header
  // is still checked when the entry is read.
  int code = 0;
  archive_ = zip_open(zipPath(path).constData(), ZIP_RDONLY, &code);
  // code holds libzip's reason whenever zip_open returns null.
  if (!archive_) throwOpenError(path, code);

  // From here archive_ is open, and a throwing constructor runs no destructor, so every failure
  // below discards it before rethrowing.
  try {
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    // A negative count is libzip's error signal, reported as an inconsistent archive.
    if (count < 0) throwOpenError(path, ZIP_ER_INCONS);
    // The count is checked before any entry is looked at, so an archive that declares too many
    // entries is refused without reading them.
    if (count > limits.maxEntries) {
      const QString reason =
          QStringLiteral("the archive has %1 entries, more than the limit of %2").arg(count).arg(limits.maxEntries);
      throw ZipLimitError("Refusing the zip file " + text(path) + ": " + text(reason), reason);
    }
    entries_.reserve(static_cast<size_t>(count));
    qint64 total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t zs;
      zip_stat_init(&zs);
      if (zip_stat_index(archive_, static_cast<zip_uint64_t>(i), 0, &zs) != 0)
        throwOpenError(path, zip_error_code_zip(zip_get_error(archive_)));
      ZipEntry e;
      e.index = i;
      // Fields libzip does not mark valid fall back to an empty name, zero sizes and method 0.
      e.name = (zs.valid & ZIP_STAT_NAME) && zs.name ? QString::fromUtf8(zs.name) : QString();
      e.size = (zs.valid & ZIP_STAT_SIZE) ? static_cast<qint64>(zs.size) : 0;
      e.compressedSize = (zs.valid & ZIP_STAT_COMP_SIZE) ? static_cast<qint64>(zs.comp_size) : 0;
      e.method = (zs.valid & ZIP_STAT_COMP_METHOD) ? zs.comp_method : 0;
      // A trailing slash or backslash marks a folder, matching the two separators normalizedName()
      // accepts.
      e.isDirectory = e.name.endsWith(u'/') || e.name.endsWith(u'\\');
      zip_uint8_t opsys = 0;
      zip_uint32_t attributes = 0;
      // Only entries made on Unix carry a file type: the upper 16 bits of their external
      // attributes hold the mode, so a symlink shows as type bits 0120000. Entries from other
      // systems keep isSymlink as it was.
      if (zip_file_get_external_attributes(archive_, static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) == 0 &&
          opsys == ZIP_OPSYS_UNIX)
        e.isSymlink = ((attributes >> 16) & kUnixTypeMask) == kUnixSymlink;
      // Subtracting from the limit rather than adding to total cannot overflow: with a limit of
      // 100 and 70 counted, an entry of 40 is refused because 40 > 30. A stated size too large for
      // qint64 turns negative and is refused as well.
      if (e.size < 0 || e.size > limits.maxTotalBytes - total) {
        const QString reason = QStringLiteral("the entries hold more than the limit of %1 bytes uncompressed")
                                   .arg(limits.maxTotalBytes);
        throw ZipLimitError("Refusing the zip file " + text(path) + ": " + text(reason), reason);
      }
      total += e.size;
      entries_.push_back(std::move(e));
    }
  } catch (...) {
    zip_discard(archive_);
    archive_ = nullptr;
    throw;
  }
}

// zip_discard closes the read-only archive without writing anything to it.
ZipReader::~ZipReader() {
  if (archive_) zip_discard(archive_);
}

// Opens the same path again as a reader of its own and refuses it unless each entry matches in
// index, name, size and method; compressed sizes are not compared.
std::unique_ptr<ZipReader> ZipReader::reopen() const {
  auto other = std::make_unique<ZipReader>(path_);
  bool same = other->entries_.size() == entries_.size();
  for (size_t i = 0; same && i < entries_.size(); ++i) {
    const ZipEntry& a = entries_[i];
    const ZipEntry& b = other->entries_[i];
    same = a.index == b.index && a.name == b.name && a.size == b.size && a.method == b.method;
  }
  if (!same)
    throw ZipFormatError("The zip file " + text(path_) + " changed while it was read",
                         QStringLiteral("the file changed while it was read"));
  return other;
}

// Searches from the last entry back, so when an archive names an entry twice the later one wins;
// both sides compare with slashes only.
std::optional<ZipEntry> ZipReader::find(const QString& name) const {
  QString wanted = name;
  wanted.replace(u'\\', u'/');
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (it->normalizedName() == wanted) return *it;
  return std::nullopt;
}

// Calls sink for each decompressed piece; the pointer is into a buffer reused for the next piece,
// so the bytes are valid only during the call.
void ZipReader::stream(const ZipEntry& entry, const std::function<void(const char*, qint64)>& sink) const {
  zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(entry.index), 0);
  if (!file) throwEntryError(path_, entry, libzipText(zip_get_error(archive_)));
  std::vector<char> buffer(static_cast<size_t>(kPiece));
  qint64 produced = 0;
  try {
    while (true) {
      const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
      if (n < 0) throwEntryError(path_, entry, libzipText(zip_file_get_error(file)));
      // A read of zero bytes is the end of the entry's data.
      if (n == 0) break;
      produced += n;
      // The stated size bounds what an entry may produce.
      if (produced > entry.size) throwEntryError(path_, entry, QStringLiteral("more data than the stated size"));
      sink(buffer.data(), n);
    }
    // A short entry is found only after the sink has taken all it produced, so a sink must be able
    // to throw its output away.
    if (produced != entry.size) throwEntryError(path_, entry, QStringLiteral("less data than the stated size"));
  } catch (...) {
    // The libzip file is closed on any throw, including one from sink, before rethrowing.
    zip_fclose(file);
    throw;
  }
  // A nonzero result of zip_fclose is a libzip error code and fails this entry.
  const int rc = zip_fclose(file);
  if (rc != 0) throwEntryError(path_, entry, libzipText(rc));
}

QByteArray ZipReader::read(const ZipEntry& entry, qint64 maxBytes) const {
  // Refused by the stated size before any byte is read; stream() then stops the entry at that same
  // size, so out never grows past maxBytes.
  if (entry.size > maxBytes) {
    const QString reason = QStringLiteral("\"%1\" holds %2 bytes, more than the limit of %3")
                               .arg(entry.name)
                               .arg(entry.size)
                               .arg(maxBytes);
    throw ZipLimitError("Refusing an entry of the zip file " + text(path_) + ": " + text(reason), reason);
  }
  QByteArray out;
  // Reserving the stated size means a correct entry needs no reallocation while it is appended.
  out.reserve(static_cast<qsizetype>(entry.size));
  stream(entry, [&](const char* data, qint64 size) { out.append(data, static_cast<qsizetype>(size)); });
  return out;
}

// Writes into partPath without syncing or renaming; moving it into place is left to the caller.
void ZipReader::extractEntryTo(const ZipEntry& entry, const QString& partPath) const {
  writeEntry(entry, partPath, false);
}

// Example: extracting to /x/a.db writes /x/a.db.part, then renames it over /x/a.db; with durable
// set the data is synced before the rename.
void ZipReader::extractEntry(const ZipEntry& entry, const QString& filePath, bool durable) const {
  const QString part = filePath + QStringLiteral(".part");
  writeEntry(entry, part, durable);
  moveIntoPlace(part, filePath, durable);
}

void ZipReader::writeEntry(const ZipEntry& entry, const QString& part, bool durable) const {
  // A failed create leaves nothing to remove, so it throws before the try that cleans up.
  UniqueFd fd(createFresh(part, kPrivateFileMode));
  if (!fd.valid()) throwWrite(QStringLiteral("Cannot create"), part, errno);
  try {
    stream(entry, [&](const char* data, qint64 size) {
      if (!writeAll(fd.get(), data, size)) throwWrite(QStringLiteral("Cannot write"), part, errno);
    });
    // The sync comes before close, so with durable set the rename in extractEntry follows data
    // already on disk.
    if (durable && !syncFd(fd.get())) throwWrite(QStringLiteral("Cannot flush"), part, errno);
    if (!fd.close()) throwWrite(QStringLiteral("Cannot write"), part, errno);
  } catch (...) {
    // The close's own result is ignored here because an error is already on its way; the part file
    // is removed after it.
    fd.close();
    removeQuietly(part);
    throw;
  }
}

// Entries go in archive order and accept may skip any; symlinks and names safeJoin rejects are
// listed in skipped, not written. A name given twice is written twice, the later file renamed over
// the earlier one.
ZipExtractResult ZipReader::extractAll(const QString& folder, const std::function<bool(const ZipEntry&)>& accept,
                                       bool durable) const {
  ZipExtractResult result;
  makeFolders(folder);
  for (const ZipEntry& e : entries_) {
    if (accept && !accept(e)) continue;
    // Symlink entries are never written, whatever their name.
    const std::optional<QString> target = e.isSymlink ? std::nullopt : safeJoin(folder, e.name);
    if (!target) {
      result.skipped << e.name;
      continue;
    }
    // A file's parent folder is made first, so entries need no folder entries of their own.
    const QString dir = e.isDirectory ? *target : QFileInfo(*target).absolutePath();
    makeFolders(dir);
    if (e.isDirectory) continue;
    extractEntry(e, *target, durable);
    result.written << *target;
  }
  return result;
}

// ---------------------------------------------------------------------------
// Compression

ZipCompression ZipCompression::stored() { return ZipCompression(ZIP_CM_STORE, 0); }

// Levels outside 0 to 9 are refused, and level 0 becomes a stored entry: deflate(0) equals
// stored(), deflate(6) gives ZIP_CM_DEFLATE at level 6.
ZipCompression ZipCompression::deflate(int level) {
  if (level < 0 || level > 9) throw std::invalid_argument("deflate level must be 0 to 9");
  if (level == 0) return stored();
  return ZipCompression(ZIP_CM_DEFLATE, level);
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// The archive file libzip writes through: its ".part" file, made with the
// archive's mode before the first byte, filled through a large buffer. libzip
// hands over a few kilobytes at a time and seeks back only to complete an
// entry's local header, so an archive of large stored entries, such as the
// workspace's database, costs about as few writes as a plain copy of it. Each
// piece written is sent on to the disk at once, so that the sync the commit
// ends with finds most of the archive there already.
struct ArchiveFileSink {
  // 4 MiB per buffer; with a second one in flight, up to 8 MiB are held at once.
  static constexpr size_t kBuffer = size_t(4) << 20;
  UniqueFd fd;
  QString path;
  std::vector<char> buffer;  // the bytes at `bufferAt` on, not handed to the writer yet
  // The file offset of the buffer's first byte.
  qint64 bufferAt = 0;
  qint64 end = 0;  // the length of what was written and buffered
  // The last failure, handed to libzip through ZIP_SOURCE_ERROR.
  zip_error_t error{};

  // A full buffer goes to a thread of its own, which writes it while libzip
  // reads, checksums and hands over the next one; one piece at most is on
  // its way at a time.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<char> inFlight;  // the writer's alone while `busy`
  // The file offset inFlight is written at.
  qint64 inFlightAt = 0;
  bool busy = false;
  // Set by the destructor; the writer finishes a piece already in flight before it leaves.
  bool stopping = false;
  int failure = 0;  // the errno of the first write that failed
  // Started by the first handOff that has bytes to give.
  std::thread writer;

  ArchiveFileSink() { zip_error_init(&error); }
  // Wakes the writer under stopping, waits for any piece in flight and joins it before the
  // members, fd among them, are destroyed after this body.
  ~ArchiveFileSink() {
    {
      const std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    if (writer.joinable()) writer.join();
    zip_error_fini(&error);
  }

  // Where the next byte goes: bufferAt 4194304 with 100 bytes buffered gives 4194404.
  qint64 position() const { return bufferAt + static_cast<qint64>(buffer.size()); }

  // The writer thread's loop: it drops the lock while writing, so the libzip thread keeps filling
  // buffer, which only it touches; inFlight, busy and failure are shared under the mutex.
  void writeInTurn() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return busy || stopping; });
      if (!busy) return;
      lock.unlock();
      const bool ok = writeAllAt(fd.get(), inFlight.data(), static_cast<qint64>(inFlight.size()), inFlightAt);
      // errno is taken at once, before startWriteBack can change it.
      const int err = errno;
      if (ok) startWriteBack(fd.get(), inFlightAt, static_cast<qint64>(inFlight.size()));
      lock.lock();
      // Only the first failure is kept; one with errno zero is stored as EIO so failure stays
      // nonzero.
      if (!ok && failure == 0) failure = err ? err : EIO;
      // clear() keeps the capacity, so the next swap hands the libzip thread an empty buffer
      // already sized.
      inFlight.clear();
      busy = false;
      changed.notify_all();
    }
  }

  // Waits for the piece on its way; false, with the error set, when a write
  // has failed.
  bool settled(std::unique_lock<std::mutex>& lock) {
    // failure is never reset, so after one failed write every later call returns false.
    changed.wait(lock, [&] { return !busy; });
    if (failure == 0) return true;
    zip_error_set(&error, ZIP_ER_WRITE, failure);
    return false;
  }

  // Gives the buffer to the writer once the piece before it is written.
  bool handOff() {
    std::unique_lock lock(mutex);
    // Waiting here keeps one piece at most in flight and reports an earlier write failure before
    // more data is taken.
    if (!settled(lock)) return false;
    if (buffer.empty()) return true;
    if (!writer.joinable()) writer = std::thread([this] { writeInTurn(); });
    // Example: 4 MiB buffered at bufferAt 0 go out as inFlight at offset 0, bufferAt becomes
    // 4194304 and buffer is the emptied old inFlight.
    std::swap(buffer, inFlight);
    inFlightAt = bufferAt;
    bufferAt += static_cast<qint64>(inFlight.size());
    busy = true;
    lock.unlock();
    changed.notify_all();
    return true;
  }

  // Everything handed over and buffered is in the file.
  bool flush() {
    // handOff returns while the last piece may still be writing, so settled() waits for it again.
    if (!handOff()) return false;
    std::unique_lock lock(mutex);
    return settled(lock);
  }

  // Copies data in, handing the buffer over each time it holds 4 MiB; a failed hand-off returns -1
  // so libzip sees the write fail, otherwise all len bytes are taken.
  zip_int64_t write(const void* data, zip_uint64_t len) {
    const auto* bytes = static_cast<const char*>(data);
    for (zip_uint64_t left = len; left > 0;) {
      if (buffer.size() == kBuffer && !handOff()) return -1;
      // Reserving the full size up front keeps the inserts from reallocating.
      if (buffer.capacity() < kBuffer) buffer.reserve(kBuffer);
      const size_t n = static_cast<size_t>(std::min<zip_uint64_t>(left, kBuffer - buffer.size()));
      buffer.insert(buffer.end(), bytes, bytes + n);
      bytes += n;
      left -= n;
    }
    // end keeps the furthest byte written, so seeking back to rewrite a header does not shorten
    // what an end-relative seek measures from.
    end = std::max(end, position());
    return static_cast<zip_int64_t>(len);
  }

  // libzip drives the sink through these commands; it accepts writing only, and ZIP_SOURCE_FREE
  // deletes it, so once the source exists nothing else may free the sink.
  static zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* self = static_cast<ArchiveFileSink*>(state);
    switch (cmd) {
      case ZIP_SOURCE_STAT:
        // A new archive: there is nothing to read back (libzip takes a read
        // error of ENOENT for an archive still to be made).
        zip_error_set(&self->error, ZIP_ER_READ, ENOENT);
        return -1;
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
        return 0;
      // Reading back is refused; the archive is opened with ZIP_TRUNCATE, so libzip has nothing to
      // read.
      case ZIP_SOURCE_READ:
        zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
      case ZIP_SOURCE_SEEK:
      // With nothing to read, seeking and telling the read position do nothing.
      case ZIP_SOURCE_TELL:
        return 0;
      case ZIP_SOURCE_BEGIN_WRITE:
        // Starts over with an empty buffer at offset 0; a failing cutBack reports its errno as a
        // write error.
        self->buffer.clear();
        self->bufferAt = self->end = 0;
        if (!cutBack(self->fd.get(), 0)) {
          zip_error_set(&self->error, ZIP_ER_WRITE, errno);
          return -1;
        }
        return 0;
      case ZIP_SOURCE_WRITE:
        return self->write(data, len);
      case ZIP_SOURCE_SEEK_WRITE: {
        // The helper reads the seek request from data and resolves it against the position and
        // end. A seek to where writing stands keeps the buffer; any other flushes it first, so the
        // buffer starts empty at the new bufferAt, e.g. when libzip goes back to complete a local
        // header.
        const zip_int64_t to = zip_source_seek_compute_offset(
            static_cast<zip_uint64_t>(self->position()), static_cast<zip_uint64_t>(self->end), data, len,
            &self->error);
        if (to < 0) return -1;
        if (to != self->position()) {
          if (!self->flush()) return -1;
          self->bufferAt = to;
        }
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return self->position();
      case ZIP_SOURCE_COMMIT_WRITE:
        // Every byte must be in the file before libzip finishes; the mode, sync and rename follow
        // in ZipWriter::commit.
        return self->flush() ? 0 : -1;
      case ZIP_SOURCE_ROLLBACK_WRITE: {
        // Waits for the writer so nothing is written after the rollback, then drops what is
        // buffered.
        std::unique_lock lock(self->mutex);
        self->changed.wait(lock, [&] { return !self->busy; });
        self->buffer.clear();
        return 0;
      }
      case ZIP_SOURCE_REMOVE:
        // Removes the part file this sink was writing.
        removeQuietly(self->path);
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error, data, len);
      case ZIP_SOURCE_FREE:
        // Its destructor joins the writer thread before the memory goes.
        delete self;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        // This bitmap tells libzip which commands the callback answers, the write commands among
        // them.
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE,
            ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
            ZIP_SOURCE_REMOVE, -1);
      default:
        zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

}  // namespace

// Creates the ".part" file with fileMode before anything else, so the mode holds from the first
// byte; the target is not touched until commit().
ZipWriter::ZipWriter(const QString& targetPath, int fileMode)
    : target_(targetPath), part_(targetPath + QStringLiteral(".part")), fileMode_(fileMode) {
  auto sink = std::make_unique<ArchiveFileSink>();
  sink->path = part_;
  sink->fd = UniqueFd(createFresh(part_, fileMode_));
  // errno is kept before removeQuietly can change it.
  if (!sink->fd.valid()) {
    const int err = errno;
    removeQuietly(part_);
    throwWrite(QStringLiteral("Cannot create the zip file"), part_, err);
  }
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* source = zip_source_function_create(&ArchiveFileSink::callback, sink.get(), &err);
  if (source) {
    // Released only once the source exists; until then the unique_ptr frees the sink on any
    // failure.
    sink.release();  // the source's now: freed with it
    archive_ = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &err);
  }
  if (!archive_) {
    // Freeing the source frees the sink as well, through ZIP_SOURCE_FREE.
    if (source) zip_source_free(source);
    removeQuietly(part_);
    const QString reason = libzipText(&err);
    zip_error_fini(&err);
    throw ZipWriteError("Cannot create the zip file " + text(part_) + ": " + text(reason), reason);
  }
  zip_error_fini(&err);
}

// Writes into a libzip buffer source; target_ stays empty and part_ only names the archive in
// messages.
ZipWriter::ZipWriter(InMemoryTag) : part_(QStringLiteral("(in memory)")), fileMode_(kDefaultFileMode) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
  if (buffer) {
    // The archive frees its source when it is closed; the extra reference
    // keeps the written bytes readable after that.
    zip_source_keep(buffer);
    archive_ = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
    if (!archive_) {
      zip_source_free(buffer);
      // Freed twice to drop both the creation reference and the one zip_source_keep added.
      zip_source_free(buffer);
      buffer = nullptr;
    }
  }
  if (!buffer) {
    const QString reason = libzipText(&err);
    zip_error_fini(&err);
    throw ZipWriteError("Cannot start a zip archive in memory: " + text(reason), reason);
  }
  zip_error_fini(&err);
  // memory_ keeps the source for commitToBytes; the destructor frees it.
  memory_ = buffer;
}

ZipWriter ZipWriter::inMemory() { return ZipWriter(InMemoryTag{}); }

// discard() first, so an uncommitted archive on disk leaves no ".part" file; then the kept buffer
// reference goes.
ZipWriter::~ZipWriter() {
  discard();
  if (memory_) zip_source_free(static_cast<zip_source_t*>(memory_));
}

// archive_ is null after commit, commitToBytes or discard, so each add or commit afterwards
// throws.
void ZipWriter::requireOpen() const {
  if (!archive_) throw ZipWriteError("The zip file " + text(target_) + " is already closed", QStringLiteral("closed"));
}

// zip_file_add takes the source on success; on failure it stays the caller's and is freed here.
qint64 ZipWriter::addSource(const QString& name, void* sourcePtr, ZipCompression compression) {
  auto* source = static_cast<zip_source_t*>(sourcePtr);
  const QByteArray utf8 = name.toUtf8();
  const zip_int64_t index = zip_file_add(archive_, utf8.constData(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    const QString reason = libzipText(zip_get_error(archive_));
    throw ZipWriteError("Cannot add \"" + text(name) + "\" to " + text(part_) + ": " + text(reason), reason);
  }
  if (zip_set_file_compression(archive_, static_cast<zip_uint64_t>(index), compression.method(),
                               static_cast<zip_uint32_t>(compression.level())) != 0) {
    const QString reason = libzipText(zip_get_error(archive_));
    throw ZipWriteError("Cannot set the compression of \"" + text(name) + "\": " + text(reason), reason);
  }
  // count_ lets the commits see an archive without entries.
  ++count_;
  return index;
}

// Example: 10 bytes are copied into a malloc'd block handed over with freep set, so libzip frees
// it with the source; an empty array passes a null pointer and size 0.
void ZipWriter::addBytes(const QString& name, const QByteArray& bytes, ZipCompression compression) {
  requireOpen();
  // libzip reads the data only when the archive is written: give it its own copy.
  void* copy = nullptr;
  if (!bytes.isEmpty()) {
    copy = std::malloc(static_cast<size_t>(bytes.size()));
    if (!copy) throw ZipWriteError("Out of memory for \"" + text(name) + "\"", QStringLiteral("out of memory"));
    std::memcpy(copy, bytes.constData(), static_cast<size_t>(bytes.size()));
  }
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* source = zip_source_buffer_create(copy, static_cast<zip_uint64_t>(bytes.size()), 1, &err);
  if (!source) {
    // The copy is still this code's to free when no source was made.
    std::free(copy);
    const QString reason = libzipText(&err);
    zip_error_fini(&err);
    throw ZipWriteError("Cannot add \"" + text(name) + "\": " + text(reason), reason);
  }
  zip_error_fini(&err);
  addSource(name, source, compression);
}

// QFileInfo checks that a regular file is there now; length -1 takes the whole file, whose data is
// read only when the archive is written, so it has to stay until then.
void ZipWriter::addFile(const QString& name, const QString& sourcePath, ZipCompression compression) {
  requireOpen();
  QFileInfo info(sourcePath);
  if (!info.isFile()) {
    const QString reason = QStringLiteral("no such file");
    throw ZipWriteError("Cannot add " + text(sourcePath) + " to the zip file: " + text(reason), reason);
  }
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* source = zip_source_file_create(zipPath(sourcePath).constData(), 0, -1, &err);
  if (!source) {
    const QString reason = libzipText(&err);
    zip_error_fini(&err);
    throw ZipWriteError("Cannot add " + text(sourcePath) + " to the zip file: " + text(reason), reason);
  }
  zip_error_fini(&err);
  addSource(name, source, compression);
}

namespace {

// libzip's view of a ZipWriter::ReadAt: a source it opens, reads in order,
// closes and frees. A throw of `read` becomes libzip's read error (C code
// lies in between), and the commit then fails as any write does.
struct ReaderSource {
  // Its return is not looked at, so it has to fill all n bytes it is asked for or throw.
  ZipWriter::ReadAt read;
  qint64 size = 0;
  qint64 at = 0;
  zip_error_t error{};
  // The time the entry was added, given to libzip as its modification time.
  time_t mtime = 0;
  static constexpr qint64 kReadAhead = 1 << 20;
  std::vector<char> buffer;
  qint64 bufferStart = 0;
  // bufferStart up to bufferEnd is the range of the data the buffer holds.
  qint64 bufferEnd = 0;

  static zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* self = static_cast<ReaderSource*>(state);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        // Opening again starts from the beginning with the buffer taken as empty.
        self->at = self->bufferStart = self->bufferEnd = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        // libzip asks for a few kilobytes at a time; the source reads a
        // megabyte ahead, so a large file costs few reads.
        if (self->at >= self->bufferEnd) {
          // Example: with a size of 2.5 MiB and at 2 MiB, half a megabyte is read; at the end n is
          // 0 and the 0 returned tells libzip the data is over.
          const qint64 n = std::min<qint64>(kReadAhead, self->size - self->at);
          if (n <= 0) return 0;
          self->buffer.resize(static_cast<size_t>(n));
          try {
            self->read(self->at, self->buffer.data(), n);
          } catch (const std::exception&) {
            // Only std::exception is caught, and its message is not kept; libzip gets a read error
            // code.
            zip_error_set(&self->error, ZIP_ER_READ, errno);
            return -1;
          }
          self->bufferStart = self->at;
          self->bufferEnd = self->at + n;
        }
        // Never more than libzip asked for nor past the buffer's end; the inner min keeps a 64-bit
        // unsigned len from turning negative as a qint64.
        const qint64 n = std::min<qint64>(static_cast<qint64>(std::min<zip_uint64_t>(len, kReadAhead)),
                                          self->bufferEnd - self->at);
        std::memcpy(data, self->buffer.data() + (self->at - self->bufferStart), static_cast<size_t>(n));
        self->at += n;
        return n;
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      // Gives libzip the size and time before it reads; the compressed size and checksum are left
      // for libzip to work out.
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = static_cast<zip_uint64_t>(self->size);
        st->mtime = self->mtime;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error, data, len);
      case ZIP_SOURCE_FREE:
        // Frees the error and the state; libzip frees the source with it.
        zip_error_fini(&self->error);
        delete self;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

}  // namespace

// Reads happen only during commit, so read and what it refers to must stay usable until then; if
// the source cannot be made the state is freed here, and after that the source owns it.
void ZipWriter::addReader(const QString& name, qint64 size, ReadAt read, ZipCompression compression) {
  requireOpen();
  if (size < 0 || !read) throw std::invalid_argument("a reader entry needs a size and a read function");
  auto* state = new ReaderSource;
  state->read = std::move(read);
  state->size = size;
  state->mtime = std::time(nullptr);
  zip_error_init(&state->error);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* source = zip_source_function_create(&ReaderSource::callback, state, &err);
  if (!source) {
    zip_error_fini(&state->error);
    delete state;
    const QString reason = libzipText(&err);
    zip_error_fini(&err);
    throw ZipWriteError("Cannot add \"" + text(name) + "\": " + text(reason), reason);
  }
  zip_error_fini(&err);
  addSource(name, source, compression);
}

// A name without a trailing slash gets one: "logs" is stored as "logs/".
void ZipWriter::addDirectory(const QString& name) {
  requireOpen();
  QString n = name;
  if (!n.endsWith(u'/')) n += u'/';
  if (zip_dir_add(archive_, n.toUtf8().constData(), ZIP_FL_ENC_UTF_8) < 0) {
    const QString reason = libzipText(zip_get_error(archive_));
    throw ZipWriteError("Cannot add the folder \"" + text(name) + "\": " + text(reason), reason);
  }
  ++count_;
}

void ZipWriter::setProgress(std::function<void(double)> progress) { progress_ = std::move(progress); }

void ZipWriter::commit() {
  requireOpen();
  if (memory_) throw ZipWriteError("An archive in memory has no file to commit to", QStringLiteral("in memory"));
  if (progress_) {
    // Called from inside zip_close at steps of 1 percent, with progress_ passed by its address.
    zip_register_progress_callback_with_state(
        archive_, 0.01,
        [](zip_t*, double done, void* ud) { (*static_cast<std::function<void(double)>*>(ud))(done); }, nullptr,
        &progress_);
  }
  if (count_ == 0) {
    // libzip writes no file for an archive without entries: write the bare
    // end-of-central-directory record instead.
    zip_discard(archive_);
    archive_ = nullptr;
    static const char kEmpty[22] = {'P', 'K', 5, 6};
    UniqueFd fd(createFresh(part_, fileMode_));
    if (!fd.valid()) throwWrite(QStringLiteral("Cannot create"), part_, errno);
    // Synced here directly, since this path does not go through the sink.
    const bool ok = writeAll(fd.get(), kEmpty, sizeof kEmpty) && syncFd(fd.get());
    const int err = errno;
    if (!fd.close() || !ok) {
      removeQuietly(part_);
      // When the write or sync failed, err holds its errno; otherwise the close failed and errno
      // is its own.
      throwWrite(QStringLiteral("Cannot write"), part_, ok ? errno : err);
    }
  } else {
    // zip_close drives the sink, writing every entry and then COMMIT_WRITE, which flushes all
    // buffers; on failure the archive is discarded and the part file removed.
    if (zip_close(archive_) != 0) {
      const QString reason = libzipText(zip_get_error(archive_));
      zip_discard(archive_);
      archive_ = nullptr;
      removeQuietly(part_);
      throw ZipWriteError("Cannot write the zip file " + text(part_) + ": " + text(reason), reason);
    }
    archive_ = nullptr;
#ifdef Q_OS_WIN
    UniqueFd fd(openNoFollow(part_, O_RDWR));  // committing needs write access there
#else
    // Reopened after libzip closed its own handle, to set the mode and sync before the rename.
    UniqueFd fd(openNoFollow(part_, O_RDONLY));
#endif
    // A libzip that does not keep the replaced file's mode gets it set here,
    // before the archive takes its name; the default mode stays as the umask
    // made it.
    const bool ok = fd.valid() && (fileMode_ == kDefaultFileMode || setMode(fd.get(), fileMode_)) &&
                    syncFd(fd.get());
    const int err = errno;
    fd.close();
    if (!ok) {
      removeQuietly(part_);
      throwWrite(QStringLiteral("Cannot flush"), part_, err);
    }
  }
  // Moved only after the sync, with the rename itself made durable.
  moveIntoPlace(part_, target_, true);
}

// Closes the archive into the kept buffer source, then copies it out: open, seek to the end for
// the size, seek back, read until every byte is in.
QByteArray ZipWriter::commitToBytes() {
  requireOpen();
  if (!memory_) throw ZipWriteError("The zip file " + text(target_) + " is written to a file", QStringLiteral("not in memory"));
  if (count_ == 0) {
    // As for a file: libzip writes nothing for an archive without entries.
    zip_discard(archive_);
    archive_ = nullptr;
    // The same bytes commit() writes for an archive without entries.
    return QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
  }
  if (zip_close(archive_) != 0) {
    const QString reason = libzipText(zip_get_error(archive_));
    zip_discard(archive_);
    archive_ = nullptr;
    throw ZipWriteError("Cannot write the zip archive in memory: " + text(reason), reason);
  }
  archive_ = nullptr;
  auto* buffer = static_cast<zip_source_t*>(memory_);
  // fail always throws; its QByteArray return type lets the call sites write return fail(...).
  const auto fail = [buffer](const char* what) -> QByteArray {
    const QString reason = libzipText(zip_source_error(buffer));
    throw ZipWriteError(std::string(what) + ": " + text(reason), reason);
  };
  if (zip_source_open(buffer) < 0) return fail("Cannot read the zip archive back from memory");
  QByteArray bytes;
  if (zip_source_seek(buffer, 0, SEEK_END) < 0) {
    zip_source_close(buffer);
    return fail("Cannot read the zip archive back from memory");
  }
  const zip_int64_t size = zip_source_tell(buffer);
  if (size < 0 || zip_source_seek(buffer, 0, SEEK_SET) < 0) {
    zip_source_close(buffer);
    return fail("Cannot read the zip archive back from memory");
  }
  bytes.resize(static_cast<qsizetype>(size));
  zip_int64_t done = 0;
  while (done < size) {
    const zip_int64_t got = zip_source_read(buffer, bytes.data() + done, static_cast<zip_uint64_t>(size - done));
    // A read of zero before size bytes counts as a failure too, so the loop cannot spin.
    if (got <= 0) {
      zip_source_close(buffer);
      return fail("Cannot read the zip archive back from memory");
    }
    done += got;
  }
  zip_source_close(buffer);
  return bytes;
}

// Only a still open archive is discarded and its part file removed; after a commit archive_ is
// null and the target stays, and in memory there is no file to remove.
void ZipWriter::discard() {
  if (archive_) {
    zip_discard(archive_);
    archive_ = nullptr;
    if (!memory_) removeQuietly(part_);
  }
}

// Maps an entry under kRecordingsEntryPrefix to a path in recordingsDir; folders, symlinks and
// entries outside the prefix give none. When the rest has a subfolder, isPlainComponent must
// accept its first part; what passes, a bare file name included, goes to safeJoin, whose none is
// returned as it is.
std::optional<QString> recordingEntryTarget(const QString& recordingsDir, const ZipEntry& entry) {
  if (entry.isDirectory || entry.isSymlink) return std::nullopt;
  const QString name = entry.normalizedName();
  if (!name.startsWith(kRecordingsEntryPrefix)) return std::nullopt;
  const QString rest = name.mid(kRecordingsEntryPrefix.size());
  const QStringList parts = rest.split(u'/');
  if (parts.size() >= 2 && !isPlainComponent(parts.first())) return std::nullopt;
  return safeJoin(recordingsDir, rest);
}

}  // namespace talvoren
