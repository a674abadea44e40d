#include "db/serial_executor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace talvoren {

// Shared with the thread, so that the thread can finish the queue even when
// the executor is destroyed from inside one of its jobs.
struct SerialExecutor::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  std::thread thread;
  std::thread::id id;
};

SerialExecutor::SerialExecutor() : state_(std::make_shared<State>()) {}

SerialExecutor::~SerialExecutor() {
  std::thread thread;
  bool ownThread = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    thread = std::move(state_->thread);
    ownThread = thread.joinable() && state_->id == std::this_thread::get_id();
  }
  state_->wake.notify_all();
  if (!thread.joinable()) return;
  if (ownThread)
    thread.detach();
  else
    thread.join();
}

void SerialExecutor::post(std::function<void()> job) {
  // Once the lock is released the job may run and let go of this executor's
  // last owner: the executor is gone by then, its state is not.
  const std::shared_ptr<State> state = state_;
  {
    std::lock_guard lock(state->mutex);
    state->queue.push_back(std::move(job));
    if (!state->thread.joinable() && !state->stopping) {
      state->thread = std::thread([state] { drain(state); });
      state->id = state->thread.get_id();
    }
  }
  state->wake.notify_one();
}

bool SerialExecutor::isCurrentThread() const {
  std::lock_guard lock(state_->mutex);
  return state_->thread.joinable() && state_->id == std::this_thread::get_id();
}

void SerialExecutor::drain(const std::shared_ptr<State>& state) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      if (state->queue.empty()) return;  // stopping, and nothing is left
      job = std::move(state->queue.front());
      state->queue.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A job reports its own failures; one that throws must not end the thread.
    }
  }
}

}  // namespace talvoren
