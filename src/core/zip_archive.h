#pragma once

// The one ZIP layer of the program, over libzip. Archives are read from and
// written to files, entry by entry; nothing holds a whole archive in memory.
//
// Reading: `ZipReader` opens an archive from a path, lists its entries, reads
// one entry to bytes (with a size cap), streams entries to files and extracts
// an archive into a folder, skipping every entry whose name would land
// outside it. Bounds against hostile archives (entry count, total
// uncompressed size) are checked when the archive is opened.
//
// Writing: `ZipWriter` collects entries from files or bytes, each with its own
// compression, and writes the archive beside the target under ".part"; only a
// complete archive is renamed over the target, and a failed or abandoned write
// leaves nothing behind. A writer made with `ZipWriter::inMemory()` has no
// target and gives the archive's bytes instead (the document packages, which
// are small and saved by their caller).
//
// One reader or writer is used by one thread at a time.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_io.h"

struct zip;

namespace talvoren {

// Every failure of this layer.
class ZipError : public std::runtime_error {
 public:
  ZipError(const std::string& what, QString reason) : std::runtime_error(what), reason_(std::move(reason)) {}
  // The cause alone, without the path (for example "Not a zip archive").
  const QString& reason() const { return reason_; }

 private:
  QString reason_;
};
// The file could not be opened or read at all (missing, unreadable, a folder).
class ZipFileError : public ZipError {
  using ZipError::ZipError;
};
// Not a ZIP archive, a damaged or truncated one, or an entry whose data fails
// its check.
class ZipFormatError : public ZipError {
  using ZipError::ZipError;
};
// The archive or an entry exceeds a bound.
class ZipLimitError : public ZipError {
  using ZipError::ZipError;
};
// Writing an archive or an extracted file failed; no half-written file is
// left at the target.
class ZipWriteError : public ZipError {
  using ZipError::ZipError;
};

// Bounds checked when an archive is opened. A counsellor's own backup holds
// one entry per recording chunk (about 360 for an hour), years of sessions,
// so the defaults sit far above any real backup and only stop forged ones.
struct ZipLimits {
  qint64 maxEntries = 10000000;
  qint64 maxTotalBytes = qint64(4) << 40;  // sum of the entries' uncompressed sizes
};

struct ZipEntry {
  qint64 index = 0;
  QString name;  // as stored (decoded to Unicode)
  qint64 size = 0;  // uncompressed bytes
  qint64 compressedSize = 0;
  int method = 0;  // libzip's ZIP_CM_* value (0 stored, 8 deflate)
  bool isDirectory = false;  // the name ends with "/" or "\"
  bool isSymlink = false;  // a Unix symbolic link entry; never extracted
  // The name with every "\" turned into "/".
  QString normalizedName() const;
};

struct ZipExtractResult {
  QStringList written;  // absolute paths of the files written, in entry order
  QStringList skipped;  // names of entries left out: outside the folder, links
};

class ZipReader {
 public:
  // Opens `path`. Throws ZipFileError when the file cannot be opened,
  // ZipFormatError when it is not a sound archive, ZipLimitError when it
  // exceeds `limits`.
  explicit ZipReader(const QString& path, const ZipLimits& limits = {});
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  const QString& path() const { return path_; }
  const std::vector<ZipEntry>& entries() const { return entries_; }
  // A second reader of the same archive, for another thread (one reader is
  // never used by two threads at once). ZipFormatError when the file no
  // longer holds the same entries (by index, name, size and method).
  std::unique_ptr<ZipReader> reopen() const;

  // The last entry whose normalised name equals `name` with "\" turned into
  // "/" (when a name occurs twice, the later entry counts).
  std::optional<ZipEntry> find(const QString& name) const;

  // The whole entry; ZipLimitError when it is larger than `maxBytes`.
  QByteArray read(const ZipEntry& entry, qint64 maxBytes) const;

  // Hands the entry's bytes to `sink` piece by piece. A damaged entry throws
  // ZipFormatError after some pieces may already have been handed over.
  void stream(const ZipEntry& entry, const std::function<void(const char* data, qint64 size)>& sink) const;

  // Writes the entry to `filePath` through `filePath` + ".part" and a rename;
  // a symbolic link at the ".part" name is not followed. Extracted files are
  // owner-only (0600): archives are unpacked into the private
  // application-support tree. With `durable` the file is fsynced before the
  // rename and the folder after it. On failure no ".part" file remains.
  void extractEntry(const ZipEntry& entry, const QString& filePath, bool durable = false) const;
  // Writes the entry to `partPath` itself, owner-only, neither synced nor
  // renamed: for a writer that syncs many such files together (syncTogether)
  // before renaming them into place. On failure no file remains there.
  void extractEntryTo(const ZipEntry& entry, const QString& partPath) const;

  // Extracts every entry that `accept` takes (all when it is empty) into
  // `folder` at its relative path, creating missing folders owner-only
  // (makePrivateDirs). Entries whose
  // name does not lie strictly inside `folder` (see safeJoin) and symbolic
  // link entries are skipped and listed. Later entries of the same name
  // replace earlier ones. A damaged entry or a write failure throws; files
  // already written stay.
  ZipExtractResult extractAll(const QString& folder, const std::function<bool(const ZipEntry&)>& accept = {},
                              bool durable = false) const;

 private:
  // The entry's bytes into `part`, synced with `durable`; removed on failure.
  void writeEntry(const ZipEntry& entry, const QString& part, bool durable) const;

  QString path_;
  zip* archive_ = nullptr;
  std::vector<ZipEntry> entries_;
};

// How one entry is stored.
class ZipCompression {
 public:
  static ZipCompression stored();
  // Deflate at `level` 1 (fastest) to 9 (smallest). Level 0 means "no
  // compression" and gives a stored entry (libzip's own level 0 would mean its
  // default level instead).
  static ZipCompression deflate(int level);
  int method() const { return method_; }
  int level() const { return level_; }

 private:
  ZipCompression(int method, int level) : method_(method), level_(level) {}
  int method_;
  int level_;
};

class ZipWriter {
 public:
  // Starts an archive that `commit` will put at `targetPath`; an old
  // `targetPath` + ".part" is removed first. The target is not touched before
  // `commit`. The archive is created with `fileMode` (see platform/file_io.h):
  // the default lets the umask decide, any other mode is set exactly, for
  // example kPrivateFileMode (0600) for an archive that carries keys. The
  // mode holds from the first byte on; Windows ignores it.
  explicit ZipWriter(const QString& targetPath, int fileMode = kDefaultFileMode);
  // An archive built in memory; finish it with commitToBytes().
  static ZipWriter inMemory();
  // Discards the archive unless it was committed.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Entries are written in the order they are added. Names use "/"; a name
  // given twice fails.
  void addBytes(const QString& name, const QByteArray& bytes, ZipCompression compression);
  // The file is read when the archive is committed, so it must stay in place
  // and unchanged until then.
  void addFile(const QString& name, const QString& sourcePath, ZipCompression compression);
  void addDirectory(const QString& name);
  // An entry of `size` bytes that are not in a file of their own (the
  // database file read through its held connection): `read` hands over the
  // `n` bytes at `offset`, in order from 0, while the archive is committed,
  // and throws when it cannot. It must stay callable until then.
  using ReadAt = std::function<void(qint64 offset, char* data, qint64 n)>;
  void addReader(const QString& name, qint64 size, ReadAt read, ZipCompression compression);

  // Called with the fraction done (0 to 1) while `commit` writes.
  void setProgress(std::function<void(double)> progress);

  // Writes the archive to the ".part" file, fsyncs it and renames it over the
  // target. On failure the ".part" file is removed, the target is untouched
  // and ZipWriteError is thrown.
  void commit();
  // Completes an in-memory archive and returns its bytes; the writer is
  // closed afterwards. ZipWriteError on failure, or when the writer has a
  // target (use commit()).
  QByteArray commitToBytes();
  // Abandons the archive and removes the ".part" file.
  void discard();

  const QString& targetPath() const { return target_; }

 private:
  struct InMemoryTag {};
  explicit ZipWriter(InMemoryTag);
  void requireOpen() const;
  qint64 addSource(const QString& name, void* source, ZipCompression compression);

  QString target_;
  QString part_;
  int fileMode_;
  zip* archive_ = nullptr;
  void* memory_ = nullptr;  // the buffer source of an in-memory archive
  qint64 count_ = 0;
  std::function<void(double)> progress_;
};

// Backups keep each session's recording files under "recordings/" + session
// id + "/". Where such an entry lands below `recordingsDir`: strictly inside
// it, and below a session folder only when the session id is one plain path
// component. None: the entry is skipped.
inline const QString kRecordingsEntryPrefix = QStringLiteral("recordings/");
std::optional<QString> recordingEntryTarget(const QString& recordingsDir, const ZipEntry& entry);

}  // namespace talvoren
