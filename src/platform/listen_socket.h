#pragma once

// Socket options and connection handling for the program's own listening
// sockets (cpp-httplib servers). The library's default adds SO_REUSEPORT on
// Linux, which would let a second program of the same user bind the same
// port beside ours and take requests meant for this program. Only one
// listener may hold the port: SO_REUSEADDR alone on POSIX (a restart may
// still bind while old connections linger), SO_EXCLUSIVEADDRUSE on Windows
// (where SO_REUSEADDR would allow stealing the port).
//
//   server.set_socket_options(exclusivePortOptions);
//
// A server that replaces the library's connection handling
// (process_and_close_socket) reads each connection through a
// DeadlineStream: everything up to the point where the server trusts the
// connection (at least the request's whole head) must arrive within one
// deadline from the accept, so a program that trickles bytes cannot hold a
// worker longer than that.

#include <httplib.h>

#ifdef _WIN32
#include <winsock2.h>
#endif

#include <chrono>
#include <string>

namespace talvoren {

#ifdef _WIN32
using ListenSocket = SOCKET;
#else
using ListenSocket = int;
#endif

void exclusivePortOptions(ListenSocket sock);

// Ends both directions of `sock` at once (a reader blocked on it wakes up);
// the number stays the caller's to close.
void shutdownSocket(ListenSocket sock);
// Shuts down only the sending direction: the peer reads the end of the answer.
void shutdownSending(ListenSocket sock);
void closeSocket(ListenSocket sock);
// Waits at most `timeoutMs` for `events` (POLLIN, POLLOUT) on `sock`: what
// poll() answers, > 0 when one came, 0 at the time-out, < 0 on an error.
int pollSocket(ListenSocket sock, short events, int timeoutMs);
// Waits until `sock` is readable, at most `timeoutMs`; false at the time-out
// or on an error.
bool waitReadable(ListenSocket sock, int timeoutMs);

class DeadlineStream : public httplib::Stream {
 public:
  // Until liftDeadline(), reads wait at most until `deadlineMs` after now,
  // each at most `readMs`; after it each read waits at most `readMs`. Each
  // write waits at most `writeMs`.
  DeadlineStream(ListenSocket sock, int deadlineMs, int readMs, int writeMs);

  // The server trusts the connection from here on: the deadline no longer
  // applies, only the wait of each read.
  void liftDeadline() { lifted_ = true; }

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  ::socket_t socket() const override { return sock_; }

 private:
  int readWaitMs() const;

  ListenSocket sock_;
  int readMs_;
  int writeMs_;
  bool lifted_ = false;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace talvoren
