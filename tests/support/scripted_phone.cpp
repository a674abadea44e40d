/*
 * Runs a one-thread TCP server on a kernel-chosen loopback port. For each accepted connection it
 * reads up to the end of the request head, then sends the once bytes followed by the repeated
 * bytes in a loop. The loop ends when the peer closes, a send fails or the object is destroyed.
 * Connections are served one after another, and the bytes sent are counted atomically. Every wait
 * is a 50 ms poll, so the stop flag is seen promptly.
 */
#include "support/scripted_phone.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace talvoren::test {

ScriptedPhone::ScriptedPhone(QByteArray once, QByteArray repeated)
    : once_(std::move(once)), repeated_(std::move(repeated)) {
  // Sent in pieces of some size, so that an endless answer comes fast.
  if (!repeated_.isEmpty()) repeated_ = repeated_.repeated(std::max<qsizetype>(1, 16384 / repeated_.size()));
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) throw std::runtime_error("scripted phone: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding port 0 lets the kernel pick a free port, which getsockname then reads back.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    throw std::runtime_error("scripted phone: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ScriptedPhone::~ScriptedPhone() {
  stop_ = true;
  // The serving thread sees stop_ within one 50 ms poll, so join does not wait for a client to
  // hang up.
  thread_.join();
  ::close(listener_);
}

QString ScriptedPhone::baseAddress() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

void ScriptedPhone::serve() {
  while (!stop_) {
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    answer(client);
    ::close(client);
  }
}

void ScriptedPhone::answer(int client) {
  // The request's head first, as a phone reads it.
  QByteArray request;
  char buffer[4096];
  while (!request.contains("\r\n\r\n") && !stop_) {
    pollfd readable{client, POLLIN, 0};
    if (::poll(&readable, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    // A connection that closes or fails before the head is complete gets no answer.
    if (n <= 0) return;
    request.append(buffer, n);
  }
  const auto sendAll = [&](const QByteArray& bytes) {
    for (qsizetype at = 0; at < bytes.size() && !stop_;) {
      pollfd writable{client, POLLOUT, 0};
      if (::poll(&writable, 1, 50) <= 0) continue;
      const ssize_t n = ::send(client, bytes.constData() + at, static_cast<size_t>(bytes.size() - at), MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += n;
      sent_ += n;
    }
    // Reports false once stopping, which also ends the repeat loop below.
    return !stop_;
  };
  if (!sendAll(once_)) return;
  while (!repeated_.isEmpty() && sendAll(repeated_)) {
  }
}

}  // namespace talvoren::test
