#pragma once

// Work run on threads of its own, side by side, and joined together: an
// exception a thread's work throws is held until every thread has ended, and
// then the first one thrown is raised on the owner's thread.

#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace talvoren {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  // Whatever way the owner leaves, every thread has ended first.
  ~ThreadGroup() { wait(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `work` on a thread of its own. When no thread can be started, that
  // failure is held as if the work had thrown it.
  void start(std::function<void()> work);
  // Holds `failure` as if a thread had thrown it: a failure of the owner's
  // own share of the work.
  void hold(std::exception_ptr failure);
  // Returns once every thread started has ended; what they threw stays held.
  void wait() noexcept;
  // As wait(), then raises the first exception held, and forgets it.
  void finish();

 private:
  std::mutex mutex_;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

// Runs work(0) on the calling thread and work(1) ... work(count - 1) on
// threads of their own, and returns once all of them have returned; then
// raises the first exception any of them threw. A count below 1 runs nothing.
void runTogether(int count, const std::function<void(int)>& work);

}  // namespace talvoren
