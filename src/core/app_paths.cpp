/*
 * Resolves the program's four root folders, each from an override set by setRoots when that
 * override is non-empty and otherwise from Qt's writable standard locations (the system temp path
 * for the temporary one). It also holds replaceable hooks for the current time and for pausing.
 * Overrides and hooks live in function-local statics, each kind guarded by its own mutex.
 * resetRoots and Clock::reset return everything to the defaults.
 */
#include "core/app_paths.h"

#include <QDir>
#include <QStandardPaths>
#include <QThread>

#include <mutex>

namespace talvoren {
namespace {

struct Roots {
  QString support, documents, temporary, configuration;
};

std::mutex& rootsMutex() {
  static std::mutex m;
  return m;
}
Roots& roots() {
  static Roots r;
  return r;
}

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

// Takes a pointer-to-member so that three roots share one lookup. An empty override counts as
// unset, so after resetRoots every root falls back to QStandardPaths, which is asked only after
// the lock is released.
QString pick(QString Roots::*member, QStandardPaths::StandardLocation location) {
  {
    std::lock_guard lock(rootsMutex());
    const QString& overridden = roots().*member;
    if (!overridden.isEmpty()) return overridden;
  }
  return QStandardPaths::writableLocation(location);
}

}  // namespace

QString AppPaths::applicationSupport() { return pick(&Roots::support, QStandardPaths::AppDataLocation); }
QString AppPaths::documents() { return pick(&Roots::documents, QStandardPaths::DocumentsLocation); }
// Cannot go through pick, because QDir::tempPath has no StandardLocation.
QString AppPaths::temporary() {
  {
    std::lock_guard lock(rootsMutex());
    if (!roots().temporary.isEmpty()) return roots().temporary;
  }
  return QDir::tempPath();
}
QString AppPaths::configuration() { return pick(&Roots::configuration, QStandardPaths::GenericConfigLocation); }

void AppPaths::setRoots(const QString& support, const QString& documents, const QString& temporary,
                        const QString& configuration) {
  std::lock_guard lock(rootsMutex());
  roots() = Roots{support, documents, temporary, configuration};
}

void AppPaths::resetRoots() { setRoots({}, {}, {}, {}); }

// The hook is copied under the lock and called after the lock is released, so a hook that itself
// calls setNow does not block on the non-recursive mutex.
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
