#pragma once

// Socket options for the program's own listening sockets (cpp-httplib
// servers). The library's default adds SO_REUSEPORT on Linux, which would let
// a second program of the same user bind the same port beside ours and take
// requests meant for this program. Only one listener may hold the port:
// SO_REUSEADDR alone on POSIX (a restart may still bind while old connections
// linger), SO_EXCLUSIVEADDRUSE on Windows (where SO_REUSEADDR would allow
// stealing the port).
//
//   server.set_socket_options(exclusivePortOptions);

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace talvoren {

#ifdef _WIN32
using ListenSocket = SOCKET;
#else
using ListenSocket = int;
#endif

void exclusivePortOptions(ListenSocket sock);

}  // namespace talvoren
