#pragma once

// How much room the volume under a folder has left, asked before a large
// unpacking so that an archive declaring more than fits is refused before
// anything is written. Tests replace the query to stand for a full disk.

#include <QString>
#include <QtGlobal>

#include <functional>

namespace talvoren {

class FreeSpace {
 public:
  // Bytes this user may still write on the volume that holds `path` (its
  // nearest existing ancestor when `path` is not there yet); negative when
  // the volume cannot be determined.
  static qint64 availableAt(const QString& path);

  // Answers every query with `query(path)` instead (null: the real volume).
  static void setQueryForTesting(std::function<qint64(const QString& path)> query);

  // Bytes as mebibytes (1,048,576 bytes) at one decimal, rounded up or down:
  // a need rounded up against room rounded down keeps the shown need above
  // the shown room whenever it really is.
  static double mebibytesRoundedUp(qint64 bytes);
  static double mebibytesRoundedDown(qint64 bytes);
};

}  // namespace talvoren
