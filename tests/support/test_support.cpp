/*
 * Filesystem and process helpers that the tests share. TempDir gives each test a folder of its
 * own, and pointFoldersAt sends the app's per-user roots into it. readAll and writeAll read or
 * write a whole file and throw on any failure. filesBelow and openToOthers list a tree as sorted
 * relative paths. On POSIX, ScopedUmask and FileSizeLimit change process-wide settings in their
 * constructors and put the saved values back in their destructors, so the change lasts exactly as
 * long as the object.
 */
#include "support/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include "platform/app_paths.h"

#ifndef Q_OS_WIN
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#endif

namespace talvoren::test {

// QTemporaryDir replaces the XXXXXX tail with random characters. A folder that cannot be made
// throws, so no test goes on with an empty path.
TempDir::TempDir() : dir_(QDir::tempPath() + QStringLiteral("/talvoren_test_XXXXXX")) {
  if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary folder");
}

void pointFoldersAt(const TempDir& root, const QString& documents) {
  AppPaths::setRoots(root.file(QStringLiteral("support")), root.file(documents), root.file(QStringLiteral("tmp")),
                     root.file(QStringLiteral("config")));
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
  return f.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes) {
  // Missing parent folders are made first, so a test can write deep into a tree that does not
  // exist yet.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  // A short write counts as a failure too, so a partly written file never passes unnoticed.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write " + path.toStdString());
}

QStringList filesBelow(const QString& folder) {
  QStringList out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) out << QDir(folder).relativeFilePath(it.next());
  out.sort();
  return out;
}

#ifndef Q_OS_WIN
ScopedUmask::ScopedUmask(int mask) : saved_(static_cast<int>(::umask(static_cast<mode_t>(mask)))) {}
ScopedUmask::~ScopedUmask() { ::umask(static_cast<mode_t>(saved_)); }

FileSizeLimit::FileSizeLimit(long long bytes) {
  struct rlimit limit {};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  savedCur_ = limit.rlim_cur;
  savedMax_ = limit.rlim_max;
  // SIGXFSZ is ignored while the limit holds, so going past it makes the write fail with EFBIG
  // instead of ending the process. The old handler is kept for the destructor.
  savedHandler_ = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered and the hard maximum stays as it was, which is what lets the
  // destructor raise the soft limit back.
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  struct rlimit limit {};
  limit.rlim_cur = static_cast<rlim_t>(savedCur_);
  limit.rlim_max = static_cast<rlim_t>(savedMax_);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, savedHandler_);
}

int modeOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  // Masking with 07777 drops the file-type bits, so a regular file at 0600 gives 0600 and not the
  // full st_mode.
  return static_cast<int>(st.st_mode & 07777);
}

QStringList openToOthers(const QString& folder) {
  QStringList out;
  const auto check = [&](const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode)) return;
    // The 077 bits are the group and other permissions: a folder at 0700 is not listed, while one
    // at 0755 is listed as its relative path followed by " 0755".
    if ((st.st_mode & 077) != 0)
      out << QDir(folder).relativeFilePath(path) + QStringLiteral(" 0") + QString::number(st.st_mode & 07777, 8);
  };
  // The root folder itself is checked as well as everything under it.
  check(folder);
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) check(it.next());
  out.sort();
  return out;
}
#endif

}  // namespace talvoren::test
