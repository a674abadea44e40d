/*
 * Reads a preference file whole and writes files through a per-object writer that coalesces
 * submissions. submit keeps only the newest content and starts a single drain task on the global
 * pool when none is running; the drain writes one job at a time until nothing is pending, then
 * wakes any waitForIdle. Preference pairs that writer with a mutex and a helper that runs code on
 * the object's thread.
 */
#include "data/prefs/preference_file.h"

#include "core/thread_handoff.h"
#include "platform/app_paths.h"
#include "platform/file_io.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>

#include <exception>

namespace talvoren {

QString preferenceFilePath(const QString& name) { return QDir(AppPaths::applicationSupport()).filePath(name); }

std::optional<QByteArray> readPreferenceFile(const QString& path) {
  QFile file(path);
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

// Waiting here keeps the `this` that the pool task captured valid until the drain returns.
PreferenceWriter::~PreferenceWriter() { waitForIdle(); }

void PreferenceWriter::submit(const QString& path, const QByteArray& bytes) {
  std::lock_guard lock(mutex_);
  // Any content still waiting is replaced, so only the latest one is written.
  pending_ = std::make_pair(path, bytes);
  if (running_) return;  // the running drain picks the new content up
  running_ = true;
  QThreadPool::globalInstance()->start([this] { drain(); });
}

void PreferenceWriter::drain() {
  for (;;) {
    std::pair<QString, QByteArray> job;
    {
      std::lock_guard lock(mutex_);
      // running_ is cleared under the same lock that submit takes, so a submit arriving after this
      // point starts a new drain.
      if (!pending_) {
        running_ = false;
        idle_.notify_all();
        return;
      }
      job = std::move(*pending_);
      pending_.reset();
    }
    // The lock is not held during the write, so submit never waits on disk work.
    writeNow(job.first, job.second);  // a failure keeps the old file; the value stays in force
  }
}

void PreferenceWriter::waitForIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !running_; });
}

// Any exception from creating the folder or writing the file becomes false.
bool PreferenceWriter::writeNow(const QString& path, const QByteArray& bytes) {
  try {
    // The application-support folder is owner-only; the file, written
    // through writeFileAtomic, is too.
    makePrivateDirs(QFileInfo(path).absolutePath());
    writeFileAtomic(path, bytes);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

Preference::Preference(QObject* parent) : QObject(parent) {}

Preference::~Preference() = default;

void Preference::runOnOwnThread(std::function<void()> apply) {
  // Running inline on the object's own thread keeps a load from that thread synchronous.
  if (QThread::currentThread() == thread()) {
    apply();
    return;
  }
  postToThreadOf(this, std::move(apply));
}

void Preference::write(const QString& name, const QByteArray& bytes) { writer_.submit(preferenceFilePath(name), bytes); }

void moveToApplicationThread(QObject* object) {
  QCoreApplication* app = QCoreApplication::instance();
  // Without an application object, the object stays on the thread it was created on.
  if (app && object->thread() != app->thread()) object->moveToThread(app->thread());
}

}  // namespace talvoren
