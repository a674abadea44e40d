#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace talvoren::test {

// A fresh folder for one test, removed afterwards.
class TempDir {
 public:
  TempDir();
  QString path() const { return dir_.path(); }
  QString file(const QString& name) const { return dir_.filePath(name); }
  // Left on disk when this goes, for a parent process to look into.
  void keepOnDisk() { dir_.setAutoRemove(false); }

 private:
  QTemporaryDir dir_;
};

// Points every per-user folder at a folder of `root` ("support", the given
// documents name, "tmp" and "config"; none is created), so that nothing
// touches the real home folder; AppPaths::resetRoots() undoes it.
void pointFoldersAt(const TempDir& root, const QString& documents = QStringLiteral("documents"));

QByteArray readAll(const QString& path);
void writeAll(const QString& path, const QByteArray& bytes);

// Every file below `folder` (hidden ones too), as sorted relative paths.
QStringList filesBelow(const QString& folder);

#ifndef Q_OS_WIN
// The permission bits (07777) of `path` itself, not of what a link points
// at; -1 when it does not exist.
int modeOf(const QString& path);
// Sets the process's umask for as long as it lives. The default 022 is the
// usual one, under which files come out 0644 and folders 0755 unless the
// program asks for less.
class ScopedUmask {
 public:
  explicit ScopedUmask(int mask = 022);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  int saved_;
};
// Every entry at or below `folder` (walked with lstat, links neither followed
// nor counted) that its group or other users may read, write or enter, as
// sorted relative paths with their octal mode: "recordings/s1 0755".
QStringList openToOthers(const QString& folder);

// While it lives, no file of this process may grow past `bytes`, and a write
// that would fails (EFBIG) instead of ending the process: a write that breaks
// off half-way, also for root, whom permissions do not stop.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(long long bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  unsigned long long savedCur_ = 0;
  unsigned long long savedMax_ = 0;
  void (*savedHandler_)(int) = nullptr;
};
#endif

}  // namespace talvoren::test
