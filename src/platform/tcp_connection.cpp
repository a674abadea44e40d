/*
 * Wraps one TCP socket for blocking use with timeouts. connectTo() connects without blocking,
 * polls for writability within the timeout, then makes the socket blocking again. Callers then
 * pair waitReadable() or waitWritable() with a single send() or receive(). The mutex guards sock_
 * and aborted_; abort() may be called from any thread and shuts the socket down. wait() checks
 * that flag both before and after polling.
 */
#include "platform/tcp_connection.h"

#include "platform/listen_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace talvoren {
namespace {

#ifdef Q_OS_WIN
using Native = SOCKET;
constexpr Native kNone = INVALID_SOCKET;
int lastError() { return WSAGetLastError(); }
bool inProgress(int code) { return code == WSAEWOULDBLOCK || code == WSAEINPROGRESS; }
void setBlocking(Native s, bool blocking) {
  u_long on = blocking ? 0 : 1;
  ::ioctlsocket(s, FIONBIO, &on);
}
constexpr int kSendFlags = 0;
QString systemText(int code) { return QStringLiteral("socket error %1").arg(code); }
#else
using Native = int;
constexpr Native kNone = -1;
int lastError() { return errno; }
bool inProgress(int code) { return code == EINPROGRESS; }
void setBlocking(Native s, bool blocking) {
  const int flags = ::fcntl(s, F_GETFL);
  ::fcntl(s, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}
constexpr int kSendFlags = MSG_NOSIGNAL;
QString systemText(int code) { return QString::fromLocal8Bit(std::strerror(code)); }
#endif

// sock_ is stored as long long; each use converts it back to the platform handle type here.
Native native(long long s) { return static_cast<Native>(s); }

}  // namespace

TcpConnection::TcpConnection() : sock_(static_cast<long long>(kNone)) {}

TcpConnection::~TcpConnection() {
  // Locked so closing the socket cannot interleave with abort() shutting the same handle down from
  // another thread.
  const std::lock_guard<std::mutex> hold(mutex_);
  if (native(sock_) != kNone) closeSocket(native(sock_));
  sock_ = static_cast<long long>(kNone);
}

void TcpConnection::noteError(int code) { error_ = systemText(code); }

bool TcpConnection::aborted() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return aborted_;
}

void TcpConnection::abort() {
  const std::lock_guard<std::mutex> hold(mutex_);
  aborted_ = true;
  if (native(sock_) != kNone) shutdownSocket(native(sock_));
}

TcpConnection::Wait TcpConnection::connectTo(const QString& host, quint16 port, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const QByteArray name = host.toLatin1();
  const QByteArray service = QByteArray::number(port);
  // AI_NUMERICHOST and AI_NUMERICSERV forbid name lookups, so a host name fails here instead of
  // waiting on DNS; only the first result is tried.
  if (::getaddrinfo(name.constData(), service.constData(), &hints, &found) != 0 || !found) {
    error_ = QStringLiteral("not a numeric address");
    return Wait::failed;
  }
  const Native s = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (s == kNone) {
    noteError(lastError());
    ::freeaddrinfo(found);
    return Wait::failed;
  }
#ifndef Q_OS_WIN
  ::fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
  // Non-blocking only for the connect, so that its wait is bounded; every
  // later read and write waits for readiness first.
  setBlocking(s, false);
  int yes = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    sock_ = static_cast<long long>(s);
    // Repeats the shutdown that an earlier abort() could not do while sock_ was still kNone.
    if (aborted_) shutdownSocket(s);
  }
  const int rc = ::connect(s, found->ai_addr, static_cast<socklen_t>(found->ai_addrlen));
  const int code = rc == 0 ? 0 : lastError();
  ::freeaddrinfo(found);
  // A non-blocking connect normally reports that it is in progress; any other code ends the
  // attempt, as aborted when abort() caused it.
  if (rc != 0 && !inProgress(code)) {
    noteError(code);
    return aborted() ? Wait::aborted : Wait::failed;
  }
  // Writability marks the end of the connect attempt, whether it succeeded or not; SO_ERROR below
  // tells which.
  const Wait w = wait(POLLOUT, timeoutMs);
  if (w != Wait::ready) return w;
  int soError = 0;
  socklen_t length = sizeof soError;
  ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
  if (soError != 0) {
    noteError(soError);
    return aborted() ? Wait::aborted : Wait::failed;
  }
  setBlocking(s, true);
  return Wait::ready;
}

TcpConnection::Wait TcpConnection::wait(short events, int timeoutMs) {
  if (aborted()) return Wait::aborted;
  // A negative timeout is clamped, so -5 becomes 0 and poll only looks instead of waiting forever.
  const int ready = pollSocket(native(sock_), events, std::max(0, timeoutMs));
  // abort() during the poll wakes it, and that wake-up must read as aborted rather than ready or
  // failed.
  if (aborted()) return Wait::aborted;
  if (ready < 0) {
    noteError(lastError());
    return Wait::failed;
  }
  return ready == 0 ? Wait::timedOut : Wait::ready;
}

TcpConnection::Wait TcpConnection::waitReadable(int timeoutMs) { return wait(POLLIN, timeoutMs); }

TcpConnection::Wait TcpConnection::waitWritable(int timeoutMs) { return wait(POLLOUT, timeoutMs); }

qint64 TcpConnection::send(const char* data, qint64 size) {
  // The length is capped at 2^30 so the int cast cannot overflow. Asked for 3 GiB, one call sends
  // at most 1 GiB and returns that count. MSG_NOSIGNAL turns a closed peer into an error return
  // instead of SIGPIPE.
  const auto n = ::send(native(sock_), data, static_cast<int>(std::min<qint64>(size, 1 << 30)), kSendFlags);
  if (n < 0) {
    noteError(lastError());
    return -1;
  }
  return static_cast<qint64>(n);
}

qint64 TcpConnection::receive(char* data, qint64 size) {
  while (true) {
    const auto n = ::recv(native(sock_), data, static_cast<int>(std::min<qint64>(size, 1 << 30)), 0);
    if (n >= 0) return static_cast<qint64>(n);
    const int code = lastError();
#ifndef Q_OS_WIN
    // A signal that interrupts recv is not a failure, so the call is repeated.
    if (code == EINTR) continue;
#endif
    noteError(code);
    return -1;
  }
}

}  // namespace talvoren
