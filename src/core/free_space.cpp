/*
 * Reports free space for a path by walking up to the nearest folder that exists and asking
 * QStorageInfo about its volume, unless a test query has been installed. That query lives in a
 * function-local static guarded by a mutex; availableAt copies it under the lock and calls the
 * copy after releasing it, so a slow query never holds the lock. The mebibyte helpers round at one
 * decimal.
 */
#include "core/free_space.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <cmath>
#include <mutex>

namespace talvoren {
namespace {

std::mutex& queryMutex() {
  static std::mutex m;
  return m;
}

std::function<qint64(const QString&)>& queryOverride() {
  static std::function<qint64(const QString&)> query;
  return query;
}

// The folder itself or the closest folder above it that exists: a folder
// about to be made lies on the volume of that one.
QString nearestExisting(const QString& path) {
  QString current = QFileInfo(path).absoluteFilePath();
  while (!QFileInfo(current).isDir()) {
    const QString parent = QFileInfo(current).absolutePath();
    // A parent equal to itself means the root was reached without finding a folder; the empty
    // result becomes -1 in availableAt.
    if (parent == current) return {};
    current = parent;
  }
  return current;
}

constexpr double kMebibyte = 1024.0 * 1024.0;

}  // namespace

qint64 FreeSpace::availableAt(const QString& path) {
  std::function<qint64(const QString&)> query;
  {
    std::lock_guard lock(queryMutex());
    query = queryOverride();
  }
  if (query) return query(path);
  const QString folder = nearestExisting(path);
  if (folder.isEmpty()) return -1;
  const QStorageInfo storage(folder);
  if (!storage.isValid()) return -1;
  return storage.bytesAvailable();
}

void FreeSpace::setQueryForTesting(std::function<qint64(const QString& path)> query) {
  std::lock_guard lock(queryMutex());
  queryOverride() = std::move(query);
}

double FreeSpace::mebibytesRoundedUp(qint64 bytes) {
  // For 1,100,000 bytes: 1.049 MiB, times 10 is 10.49, ceil gives 11, so 1.1; mebibytesRoundedDown
  // floors to 10, so 1.0.
  return std::ceil(static_cast<double>(bytes) * 10.0 / kMebibyte) / 10.0;
}

double FreeSpace::mebibytesRoundedDown(qint64 bytes) {
  return std::floor(static_cast<double>(bytes) * 10.0 / kMebibyte) / 10.0;
}

}  // namespace talvoren
