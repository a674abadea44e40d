#pragma once

// The asynchronous helpers of the screens: those of core/async.h, and
// database work on the database's own thread, so that an older request's
// answer always arrives first.

#include "core/async.h"
#include "db/database.h"

namespace talvoren {

// Database work: on the database's own thread, after whatever was queued
// there before it, so an older request's answer always arrives first.
template <class Work, class Done, class Failed>
void runOnDatabase(QObject* context, const std::shared_ptr<AppDatabase>& db, Work work, Done done, Failed failed) {
  using Result = std::invoke_result_t<Work>;
  detail::whenReady<Result>(context, db->thread().run(detail::captured(std::move(work))), std::move(done),
                            std::move(failed));
}

// Database work whose answer nobody waits for (a checkpoint); failures are
// swallowed.
template <class Work>
void postToDatabase(const std::shared_ptr<AppDatabase>& db, Work work) {
  db->thread().post([work = std::move(work)]() mutable {
    try {
      work();
    } catch (...) {
    }
  });
}

}  // namespace talvoren
