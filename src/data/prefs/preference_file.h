#pragma once

// Shared plumbing of the small preference files in the application-support
// folder: reading one whole, and a per-file writer that writes on a worker.
//
// Writes never block the caller. Each file has one writer; a change hands it
// the complete new content and returns at once. The writer runs on the global
// thread pool, one write at a time, and always writes the newest content it
// was given (older contents still waiting are dropped), so the file ends up
// holding the last value. Each write goes to a temporary file beside the
// target, is flushed and fsynced, and is renamed over the target, so a
// reader never sees a half-written file. A failed write leaves the old file.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace talvoren {

// The path of a preference file directly in the application-support folder.
QString preferenceFilePath(const QString& name);

// The whole content of the file, or none when it is missing or unreadable.
std::optional<QByteArray> readPreferenceFile(const QString& path);

class PreferenceWriter {
 public:
  PreferenceWriter() = default;
  PreferenceWriter(const PreferenceWriter&) = delete;
  PreferenceWriter& operator=(const PreferenceWriter&) = delete;
  ~PreferenceWriter();

  // Queues `bytes` as the new content of the file at `path` and returns.
  void submit(const QString& path, const QByteArray& bytes);

  // Blocks until every submitted content has been written (or has failed).
  void waitForIdle();

  // Writes `bytes` to `path` at once: beside the target, fsync, rename. The
  // folder is created when missing. False when any step failed.
  static bool writeNow(const QString& path, const QByteArray& bytes);

 private:
  void drain();

  std::mutex mutex_;
  std::condition_variable idle_;
  std::optional<std::pair<QString, QByteArray>> pending_;
  bool running_ = false;
};

// Base of the preference singletons: a change notifier with its own writer.
// Mutators run on the object's thread (the user-interface thread); `load()`
// of a subclass may run on any thread and applies what it read on the
// object's thread, so `changed()` is always emitted there. Getters may be
// called from any thread.
class Preference : public QObject {
  Q_OBJECT

 public:
  // Blocks until every write started so far has finished.
  void waitForWrites() { writer_.waitForIdle(); }

 signals:
  void changed();

 protected:
  explicit Preference(QObject* parent);
  ~Preference() override;

  // Runs `apply` on this object's thread: at once when already there,
  // otherwise queued to its event loop.
  void runOnOwnThread(std::function<void()> apply);
  // Hands the complete new content of the preference file `name` to the writer.
  void write(const QString& name, const QByteArray& bytes);

  mutable std::mutex mutex_;

 private:
  PreferenceWriter writer_;
};

// Makes sure a singleton created on a worker still lives on the
// user-interface thread, where its signals are emitted.
void moveToApplicationThread(QObject* object);

}  // namespace talvoren
