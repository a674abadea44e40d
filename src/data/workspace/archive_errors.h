#pragma once

// The failures of restoring the workspace from a backup zip
// (WorkspaceArchive::restoreFromFile, workspace_archive.h).

#include <QString>

#include <stdexcept>

namespace talvoren {

// The file is not a usable workspace backup, or the restore stopped before it
// changed anything. The settings view recognises it by its type.
class InvalidWorkspaceArchiveException : public std::runtime_error {
 public:
  explicit InvalidWorkspaceArchiveException(const QString& message)
      : std::runtime_error(message.toStdString()), message(message) {}
  QString message;
};

// The file is the phone's own backup, not a PC workspace backup.
class PhoneBackupSelectedException : public std::runtime_error {
 public:
  static inline const QString kMessage = QStringLiteral("폰 백업 파일입니다(PC 작업공간 백업이 아님).");
  PhoneBackupSelectedException() : std::runtime_error(kMessage.toStdString()), message(kMessage) {}
  QString message;
};

// The restore stopped after it had begun to replace recording files: some of
// them may already be the backup's, while the database (and, unless the
// message says otherwise, the key) are as they were.
class RestoreIncompleteException : public std::runtime_error {
 public:
  explicit RestoreIncompleteException(const QString& message)
      : std::runtime_error(message.toStdString()), message(message) {}
  QString message;
};

}  // namespace talvoren
