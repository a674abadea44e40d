#pragma once

// A blocking TCP connection for a worker thread that depends on no event
// loop: every wait is bounded by the caller, and abort() from any thread
// ends the wait under way at once (the socket is shut down both ways). It
// keeps working while the application object is torn down, when no event
// reaches a worker any more.
//
//   TcpConnection c;
//   if (c.connectTo("127.0.0.1", 8723, 1000) != TcpConnection::Wait::ready) ...
//   c.sendAll(request, deadlineMs) ... c.waitReadable(ms) ... c.receive(buf, n)

#include <QByteArray>
#include <QString>

#include <mutex>

namespace talvoren {

class TcpConnection {
 public:
  enum class Wait { ready, timedOut, aborted, failed };

  TcpConnection();
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // Connects to the numeric address `host` (IPv4 or IPv6 text) at `port`
  // within `timeoutMs`; `ready` once connected. Only once per object.
  Wait connectTo(const QString& host, quint16 port, int timeoutMs);
  // Waits at most `timeoutMs` (0: only looks) for bytes to read, or for the
  // peer to be able to take more.
  Wait waitReadable(int timeoutMs);
  Wait waitWritable(int timeoutMs);
  // Moves bytes once the wait above said ready: the bytes moved, 0 at the
  // peer's end of sending (receive), -1 on an error.
  qint64 send(const char* data, qint64 size);
  qint64 receive(char* data, qint64 size);

  // Any thread: shuts the connection down; every wait after or under way
  // answers `aborted`.
  void abort();
  bool aborted() const;

  // The last system error, in the system's words (never sent data).
  QString errorText() const { return error_; }

 private:
  Wait wait(short events, int timeoutMs);
  void noteError(int code);

  mutable std::mutex mutex_;
  long long sock_;  // the platform's socket handle, or -1
  bool aborted_ = false;
  QString error_;
};

}  // namespace talvoren
