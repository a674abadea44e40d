#pragma once

// A cpp-httplib server of a test double, listening on 127.0.0.1 at an
// ephemeral port on a thread of its own while this object lives. The
// destructor stops the server and joins its thread: a double's own held
// answers must have been let go first (its destructor body runs before its
// members go).
//
//   httplib::Server server;
//   server.Get("/", ...);
//   LoopbackServing serving(server, "fake site");
//   serving.port();

#include <httplib.h>

#include <QtGlobal>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace talvoren::test {

class LoopbackServing {
 public:
  LoopbackServing(httplib::Server& server, const std::string& name) : server_(server) {
    const int port = server_.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error(name + ": cannot bind 127.0.0.1");
    port_ = static_cast<quint16>(port);
    thread_ = std::thread([&server] { server.listen_after_bind(); });
    // stop() does nothing to a server that has not started listening yet,
    // so a double destroyed at once would wait for ever.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServing() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  LoopbackServing(const LoopbackServing&) = delete;
  LoopbackServing& operator=(const LoopbackServing&) = delete;

  quint16 port() const { return port_; }

 private:
  httplib::Server& server_;
  std::thread thread_;
  quint16 port_ = 0;
};

}  // namespace talvoren::test
