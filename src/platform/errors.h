#pragma once

// Failures that every layer raises and catches. Domain failures (SQLite's,
// the ZIP layer's, the workspace's) stay with their modules.

#include <QString>

#include <stdexcept>

namespace talvoren {

// A failure of a file operation; `path` names the file it concerns.
class FileSystemError : public std::runtime_error {
 public:
  // `systemError` is the errno of the call that failed, 0 when there is none
  // (a check of the program's own failed, not the system).
  FileSystemError(const QString& message, const QString& path, int systemError = 0);
  // The message alone, without the path.
  const QString& message() const { return message_; }
  const QString& path() const { return path_; }
  int systemError() const { return systemError_; }

 private:
  QString message_;
  QString path_;
  int systemError_ = 0;
};

// A state that is not allowed: no SQLCipher, a closed handle, an empty
// passphrase, a platform call that is missing or failed.
class BadStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace talvoren
