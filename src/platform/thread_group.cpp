/*
 * Starts each unit of work on its own std::thread, wrapped so that any exception goes to hold(),
 * which keeps only the first under the mutex. finish() joins every thread and then rethrows that
 * exception. runTogether() gives index 0 to the caller's own thread.
 */
#include "platform/thread_group.h"

#include <utility>

namespace talvoren {

void ThreadGroup::start(std::function<void()> work) {
  try {
    threads_.emplace_back([this, work = std::move(work)] {
      try {
        work();
      } catch (...) {
        hold(std::current_exception());
      }
    });
  } catch (...) {
    hold(std::current_exception());
  }
}

void ThreadGroup::hold(std::exception_ptr failure) {
  std::lock_guard lock(mutex_);
  if (!failure_) failure_ = std::move(failure);
}

void ThreadGroup::wait() noexcept {
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
}

void ThreadGroup::finish() {
  wait();
  std::exception_ptr failure;
  {
    std::lock_guard lock(mutex_);
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

void runTogether(int count, const std::function<void(int)>& work) {
  if (count < 1) return;
  ThreadGroup group;
  // Capturing work by reference holds because every thread is joined before this function returns.
  for (int i = 1; i < count; ++i) group.start([&work, i] { work(i); });
  try {
    work(0);
  } catch (...) {
    group.hold(std::current_exception());
  }
  group.finish();
}

}  // namespace talvoren
