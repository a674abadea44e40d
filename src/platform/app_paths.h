#pragma once

// The standard per-user folders the program works in. Tests point them at
// temporary folders so nothing touches the real home folder.

#include <QString>

namespace talvoren {

class AppPaths {
 public:
  // Per-user application-support folder (the workspace lives below it).
  static QString applicationSupport();
  // The user's documents folder (automatic backups go below it).
  static QString documents();
  // The system temporary folder (received files, the error log).
  static QString temporary();
  // The user's configuration folder (the local data-protection key on Linux).
  static QString configuration();

  // Overrides every root at once; an empty text keeps the system's folder.
  static void setRoots(const QString& applicationSupport, const QString& documents, const QString& temporary,
                       const QString& configuration = {});
  static void resetRoots();
};

}  // namespace talvoren
