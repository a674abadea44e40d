/*
 * Wraps the platform socket calls and implements an httplib stream whose reads are bounded by a
 * deadline. pollSocket is the one waiting primitive: waitReadable and each DeadlineStream read and
 * write poll first, then call recv or send, answering -1 when the wait ends without readiness. The
 * stream fixes one deadline at construction; until liftDeadline sets lifted_, each read waits the
 * smaller of the time left and readMs_.
 */
#include "platform/listen_socket.h"

#include <algorithm>
#include <cerrno>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace talvoren {
namespace {

#ifdef _WIN32
constexpr int kSendFlags = 0;
#else
// MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE, which
// would end the process.
constexpr int kSendFlags = MSG_NOSIGNAL;
#endif

void addressOf(const sockaddr_storage& addr, std::string& ip, int& port) {
  // Zero-filled so an unknown family gives an empty ip; the port then keeps the caller's value.
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    port = ntohs(in6.sin6_port);
  }
  ip = text;
}

}  // namespace

int pollSocket(ListenSocket sock, short events, int timeoutMs) {
#ifdef _WIN32
  WSAPOLLFD fd{sock, events, 0};
  return ::WSAPoll(&fd, 1, timeoutMs);
#else
  pollfd fd{sock, events, 0};
  int ready;
  // An interrupting signal restarts the wait with the full timeoutMs, so the total wait can exceed
  // it.
  do ready = ::poll(&fd, 1, timeoutMs);
  while (ready < 0 && errno == EINTR);
  return ready;
#endif
}

void exclusivePortOptions(ListenSocket sock) {
  int yes = 1;
#ifdef _WIN32
  ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

#ifdef _WIN32
void shutdownSocket(ListenSocket sock) { ::shutdown(sock, SD_BOTH); }
void shutdownSending(ListenSocket sock) { ::shutdown(sock, SD_SEND); }
void closeSocket(ListenSocket sock) { ::closesocket(sock); }
#else
void shutdownSocket(ListenSocket sock) { ::shutdown(sock, SHUT_RDWR); }
void shutdownSending(ListenSocket sock) { ::shutdown(sock, SHUT_WR); }
void closeSocket(ListenSocket sock) { ::close(sock); }
#endif

// A negative timeout would make poll wait forever; clamping to 0 turns it into an immediate check.
bool waitReadable(ListenSocket sock, int timeoutMs) { return pollSocket(sock, POLLIN, std::max(0, timeoutMs)) > 0; }

DeadlineStream::DeadlineStream(ListenSocket sock, int deadlineMs, int readMs, int writeMs)
    : sock_(sock),
      readMs_(readMs),
      writeMs_(writeMs),
      deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs)) {}

int DeadlineStream::readWaitMs() const {
  if (lifted_) return readMs_;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  // Past the deadline left is negative and clamps to 0, so reads only check; with 300 ms left and
  // readMs_ 5000 the wait is 300.
  return std::clamp<int>(static_cast<int>(left.count()), 0, readMs_);
}

bool DeadlineStream::is_readable() const { return pollSocket(sock_, POLLIN, readWaitMs()) > 0; }

bool DeadlineStream::is_writable() const { return pollSocket(sock_, POLLOUT, writeMs_) > 0; }

ssize_t DeadlineStream::read(char* ptr, size_t size) {
  if (!is_readable()) return -1;
  return ::recv(sock_, ptr, static_cast<int>(size), 0);
}

ssize_t DeadlineStream::write(const char* ptr, size_t size) {
  if (!is_writable()) return -1;
  return ::send(sock_, ptr, static_cast<int>(size), kSendFlags);
}

void DeadlineStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) addressOf(addr, ip, port);
}

void DeadlineStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) addressOf(addr, ip, port);
}

}  // namespace talvoren
