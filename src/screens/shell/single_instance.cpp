#include "screens/shell/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include <algorithm>

#include "platform/file_io.h"

namespace talvoren {
namespace {

const QByteArray kRaise = "raise\n";
const QByteArray kRaised = "raised\n";

}  // namespace

SingleInstance::SingleInstance(const QString& folder, QObject* parent)
    : QObject(parent), lockPath_(QDir(folder).filePath(QStringLiteral("talvoren.lock"))) {
  const QString where = QDir::cleanPath(QDir(folder).absolutePath());
  serverName_ =
      QStringLiteral("talvoren-") +
      QString::fromLatin1(QCryptographicHash::hash(where.toUtf8(), QCryptographicHash::Sha256).toHex().left(24));
#ifndef Q_OS_WIN
  // Beside the lock rather than in the temporary folder, whose place can
  // differ between two starts (TMPDIR); a socket path has a length limit.
  const QString beside = QDir(where).filePath(QStringLiteral("talvoren.sock"));
  if (QFile::encodeName(beside).size() < 100) serverName_ = beside;
#endif
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim(int answerWaitMs) {
  try {
    makePrivateDirs(QFileInfo(lockPath_).absolutePath());
  } catch (const FileSystemError&) {
    return Claim::Unguarded;
  }
  lock_ = std::make_unique<QLockFile>(lockPath_);
  // Never stale by age: only once the process that holds it has ended.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) {
    listen();
    return Claim::First;
  }
  if (lock_->error() != QLockFile::LockFailedError) return Claim::Unguarded;
  lock_.reset();

  QElapsedTimer clock;
  clock.start();
  const auto left = [&] { return std::max<int>(1, answerWaitMs - static_cast<int>(clock.elapsed())); };
  while (clock.elapsed() < answerWaitMs) {
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(left())) {
      // The other run may be between taking the lock and listening.
      QThread::msleep(50);
      continue;
    }
    socket.write(kRaise);
    if (!socket.waitForBytesWritten(left())) return Claim::AlreadyRunning;
    while (!socket.canReadLine() && clock.elapsed() < answerWaitMs && socket.waitForReadyRead(left())) {
    }
    return socket.canReadLine() && socket.readLine() == kRaised ? Claim::Raised : Claim::AlreadyRunning;
  }
  return Claim::AlreadyRunning;
}

void SingleInstance::listen() {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::answer);
  if (server_->listen(serverName_)) return;
  // A socket file left by a run that was killed; the lock says none is alive.
  QLocalServer::removeServer(serverName_);
  server_->listen(serverName_);
}

void SingleInstance::answer() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    const auto read = [this, socket] {
      if (!socket->canReadLine()) return;
      if (socket->readLine() == kRaise) {
        socket->write(kRaised);
        socket->flush();
        emit raiseRequested();
      }
      socket->disconnectFromServer();
    };
    connect(socket, &QLocalSocket::readyRead, this, read);
    read();  // the request may have come in with the connection
  }
}

}  // namespace talvoren
