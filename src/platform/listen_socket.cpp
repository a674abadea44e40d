#include "platform/listen_socket.h"

#ifndef _WIN32
#include <sys/socket.h>
#endif

namespace talvoren {

void exclusivePortOptions(ListenSocket sock) {
  int yes = 1;
#ifdef _WIN32
  ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

}  // namespace talvoren
