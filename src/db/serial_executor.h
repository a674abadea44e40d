#pragma once

// One thread that runs the jobs it is given one after the other, in the order
// they were posted. Each open workspace database has one: it owns the
// connection, so database work never waits for a thread of the global pool
// and the pool's threads never wait for the database.

#include <QFuture>
#include <QPromise>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

namespace talvoren {

class SerialExecutor {
 public:
  SerialExecutor();
  // Runs what is still queued, then ends the thread. Destroyed on its own
  // thread (the last owner let go inside a job), it lets the thread finish
  // the queue by itself.
  ~SerialExecutor();
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  // Queues `job`; the thread starts with the first job.
  void post(std::function<void()> job);

  // Queues `work` and answers its result (or its exception) as a future.
  template <class Work>
  auto run(Work work) -> QFuture<std::invoke_result_t<Work>> {
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    post([promise, work = std::move(work)]() mutable {
      try {
        if constexpr (std::is_void_v<Result>)
          work();
        else
          promise->addResult(work());
      } catch (...) {
        promise->setException(std::current_exception());
      }
      promise->finish();
    });
    return future;
  }

  // True on the executor's own thread.
  bool isCurrentThread() const;

 private:
  struct State;
  static void drain(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace talvoren
