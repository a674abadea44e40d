#pragma once

// The open workspace as the main window holds it, and opening the
// counsellor's own workspace with retry and self-heal.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

#include "db/database.h"
#include "platform/file_io.h"

namespace talvoren {

struct ImportedBackup {
  static inline const QString kLocalId = QStringLiteral("local::workspace");

  std::shared_ptr<AppDatabase> db;
  QString dir;  // the workspace folder, or the extraction folder of a phone backup
  QString id;   // kLocalId, or the path of the opened backup file
  std::optional<QDateTime> createdAt;
  std::optional<QByteArray> fileKey;
  bool healed = false;
  std::optional<QString> notice;

  bool isLocal() const { return id == kLocalId; }
};

// The database stayed locked or in use through every attempt; nothing changed.
class WorkspaceLockedException : public std::runtime_error {
 public:
  explicit WorkspaceLockedException(const QString& message)
      : std::runtime_error(message.toStdString()), message(message) {}
  QString message;
};

// The unreadable files could not be kept safe, so nothing was healed or replaced.
class WorkspacePreserveFailedException : public std::runtime_error {
 public:
  explicit WorkspacePreserveFailedException(const QString& message)
      : std::runtime_error(
            (QStringLiteral("현재 작업공간 파일을 안전하게 보존하지 못해 복구를 중단했습니다: ") + message).toStdString()),
        message(message) {}
  QString message;
};

// The disk refused what the start needed: it is full, the workspace folder
// cannot be written, or the disk fails to read or write. Nothing was moved,
// preserved, healed or created: once the disk is fixed, a retry opens the
// same data.
class WorkspaceDiskException : public std::runtime_error {
 public:
  WorkspaceDiskException(DiskRefusal refusal, const QString& message)
      : std::runtime_error(message.toStdString()), refusal(refusal), message(message) {}
  DiskRefusal refusal;
  QString message;
};

// How a failed open is read. Only a file proven unreadable with the key at
// hand (KeyMismatch, Damage) is ever healed; a held file is waited for, and a
// disk that refuses (DiskFull, NotWritable, DiskFailing) is reported as it is.
enum class OpenErrorKind { NoCipher, Locked, DiskFull, NotWritable, DiskFailing, KeyMismatch, Damage };
// By SQLite's result code and the errno behind it (or a file error's errno);
// an error that carries neither is read by its text.
OpenErrorKind classifyOpenError(const std::exception& error);
// The text rules alone, for an error without a code.
OpenErrorKind classifyOpenError(const QString& errorText);
// The disk's refusal behind an error, None when it is no refusal.
DiskRefusal diskRefusalBehind(const std::exception& error);

// The folder "workspace" in the application-support folder (not created).
QString localWorkspaceDir();

// Opens (creating on first use, healing when unreadable) the local workspace.
// Blocking: run it on a worker thread.
ImportedBackup openLocalWorkspace();

// Appends one line to "recovery.log" in the workspace folder; never fails.
void appendRecoveryLog(const QString& workspaceDir, const QString& message);

}  // namespace talvoren
