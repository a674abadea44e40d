#pragma once

// An open folder whose files are reached by name through the folder itself:
// once opened, a folder swapped for a link elsewhere cannot redirect what is
// written, and no file name inside it is followed when it is a link. Used for
// the playback cache in the shared temporary folder and for files written
// into a folder the user chose.
//
// Failures throw std::system_error (the errno and what was being done) unless
// a call says otherwise. On Windows the handle holds the folder's path and
// each call works by path; the no-follow opens of file_io keep links out.

#include <QString>

#include <optional>

namespace talvoren {

class FolderHandle {
 public:
  FolderHandle() = default;
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // The folder at `path` (a link to it is followed, as for any folder the
  // user names).
  static FolderHandle open(const QString& path);
  // A folder of this user alone, made 0700 (with missing parents) when
  // `create` and missing. Refused with std::runtime_error when it is a link,
  // not a folder, or another user's; a wider mode is narrowed to 0700.
  // Missing without `create`: an invalid handle.
  static FolderHandle openPrivate(const QString& path, bool create);

  bool valid() const;
  const QString& path() const { return path_; }
  QString pathOf(const QString& name) const { return path_ + u'/' + name; }

  // A new, empty file for writing (an old file or link of that name is
  // removed first); the caller closes the descriptor.
  int createFresh(const QString& name, int mode) const;
  // A regular file opened for reading without following a link, or -1.
  int openForReading(const QString& name) const;
  // The size of a regular file (not a link), or none.
  std::optional<qint64> regularFileSize(const QString& name) const;
  void rename(const QString& from, const QString& to) const;
  // Removes a file or link by name, ignoring every failure.
  void removeQuietly(const QString& name) const;
  // Makes the folder's new names survive a power cut; best effort.
  void sync() const;

 private:
  FolderHandle(int fd, QString path) : fd_(fd), path_(std::move(path)) {}

  int fd_ = -1;  // unused on Windows
  QString path_;
};

// A tag of the current user for names in the shared temporary folder: the
// effective user id on Linux, the user name on Windows.
QString currentUserTag();

// The path of the program's own folder for `purpose` ("playback",
// "received") under the per-user temporary folder. Open it with
// FolderHandle::openPrivate, which makes it 0700 and refuses a link or
// another user's folder.
QString privateTemporaryFolder(const QString& purpose);

}  // namespace talvoren
