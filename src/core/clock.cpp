/*
 * Supplies "now" and the retry pause from hooks that tests can install, falling back to the system
 * clock and QThread::msleep when no hook is set. Both hooks share one static guarded by a mutex.
 * Each caller copies its hook under the lock and runs it after releasing the lock, so a hook that
 * calls setNow or setSleep does not deadlock.
 */
#include "core/clock.h"

#include <QThread>

#include <mutex>

namespace talvoren {
namespace {

struct ClockHooks {
  std::function<QDateTime()> now;
  std::function<void(int)> sleep;
};
std::mutex& clockMutex() {
  static std::mutex m;
  return m;
}
ClockHooks& clockHooks() {
  static ClockHooks h;
  return h;
}

}  // namespace

QDateTime Clock::now() {
  std::function<QDateTime()> hook;
  {
    std::lock_guard lock(clockMutex());
    hook = clockHooks().now;
  }
  return hook ? hook() : QDateTime::currentDateTime();
}

void Clock::setNow(std::function<QDateTime()> now) {
  std::lock_guard lock(clockMutex());
  clockHooks().now = std::move(now);
}

void Clock::sleepMs(int ms) {
  std::function<void(int)> hook;
  {
    std::lock_guard lock(clockMutex());
    hook = clockHooks().sleep;
  }
  if (hook)
    hook(ms);
  else
    QThread::msleep(static_cast<unsigned long>(ms));
}

void Clock::setSleep(std::function<void(int)> sleep) {
  std::lock_guard lock(clockMutex());
  clockHooks().sleep = std::move(sleep);
}

void Clock::reset() {
  std::lock_guard lock(clockMutex());
  clockHooks() = ClockHooks{};
}

}  // namespace talvoren
