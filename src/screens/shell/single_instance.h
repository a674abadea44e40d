#pragma once

// One program per workspace. The first run holds a lock file in the per-user
// application folder for its whole life and listens on a local socket named
// after that folder; a second start asks it to come to the front instead of
// opening the workspace a second time. On Windows the socket is a named pipe
// named after the folder; elsewhere it lies in the folder.

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

namespace talvoren {

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Claim {
    First,           // this run holds the lock; raise requests arrive as raiseRequested
    Raised,          // another run holds it and has been asked to come to the front
    AlreadyRunning,  // another run holds it and did not answer
    Unguarded,       // the lock file cannot be written: nothing to claim with
  };

  // `folder` is the per-user application folder (created when missing).
  explicit SingleInstance(const QString& folder, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Takes the lock, or asks the run that holds it to come to the front,
  // waiting up to `answerWaitMs` for its answer.
  Claim claim(int answerWaitMs = 3000);

  QString lockPath() const { return lockPath_; }
  // The local socket's name or path: one per application folder, so per user.
  QString serverName() const { return serverName_; }

 signals:
  // A second start asked this run to bring its window to the front.
  void raiseRequested();

 private:
  void listen();
  void answer();

  QString lockPath_;
  QString serverName_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
};

}  // namespace talvoren
