#include "platform/sync_together.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

#include "platform/file_io.h"
#include "platform/thread_group.h"

namespace talvoren {
namespace {

// Enough syncs in flight for the disk to order and merge their writes; more
// only add threads.
constexpr int kSyncThreads = 4;

}  // namespace

void syncTogether(const QStringList& files, const QStringList& folders) {
  for (const QString& file : files) startWriteBack(file);
  // One list of work, the folders after the files; all of it is done
  // before the call returns, in whatever order the syncs finish.
  const qsizetype total = files.size() + folders.size();
  std::atomic<qsizetype> next{0};
  std::mutex failureMutex;
  std::exception_ptr failure;
  qsizetype firstFailed = total;
  const auto work = [&] {
    for (qsizetype i = next++; i < total; i = next++) {
      if (i >= files.size()) {
        syncFolder(folders[i - files.size()]);
        continue;
      }
      try {
        syncFile(files[i]);
      } catch (...) {
        std::lock_guard lock(failureMutex);
        if (i < firstFailed) {
          firstFailed = i;
          failure = std::current_exception();
        }
      }
    }
  };
  runTogether(static_cast<int>(std::clamp<qsizetype>(total, 1, kSyncThreads)), [&](int) { work(); });
  if (failure) std::rethrow_exception(failure);
}

void syncBatchTogether(const QStringList& files, const QStringList& folders) {
  if (!syncFileSystemOf(files, folders)) syncTogether(files, folders);
}

}  // namespace talvoren
