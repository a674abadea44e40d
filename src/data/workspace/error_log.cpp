#include "data/workspace/error_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include "app_strings.h"
#include "core/app_paths.h"
#include "core/time_format.h"

namespace talvoren {

QString errorLogPath() {
  return QDir::toNativeSeparators(QDir(AppPaths::temporary()).filePath(QStringLiteral("casewick_error.log")));
}

namespace {

#ifdef Q_OS_WIN
bool writeLog(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(bytes) == bytes.size() && f.flush();
}
#else
// The temporary folder is shared with other users: the log is created owner
// only, and a link or someone else's file planted at its name is never used.
// The open does not wait: a pipe planted there would otherwise block until
// someone reads it (it is then refused as not a regular file).
bool writeLog(const QString& path, const QByteArray& bytes) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  struct stat st {};
  // A second name for the file means a hard link was planted: writing would
  // go through to whatever it points at.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
            ::fchmod(fd, 0600) == 0 && ::ftruncate(fd, 0) == 0;
  qint64 done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n <= 0) ok = false;
    done += n > 0 ? n : 0;
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}
#endif

}  // namespace

QString writeErrorLog(const QString& error, const QString& context) {
  const QString path = errorLogPath();
  const QString content =
      isoLocalTime(Clock::now()) + u'\n' + error + QStringLiteral("\n\n") + context + u'\n';
  try {
    if (writeLog(path, content.toUtf8())) return path;
  } catch (...) {
  }
  return S::logWriteFailed();
}

QString errorDialogText(const QString& error, const QString& logPathOrFailure, const QString& context) {
  return error + QStringLiteral("\n\n") + S::logLabel() + QStringLiteral(": ") + logPathOrFailure +
         QStringLiteral("\n\n") + context;
}

}  // namespace talvoren
