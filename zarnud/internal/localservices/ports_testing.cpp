/*
 * Finds a free loopback port by binding a socket and reading back its address.
 */
#include "zarnud/internal/localservices/ports_testing.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zarnud::localservices {

int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // sin_port stays 0 from the zeroed struct, so bind picks a free port.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace zarnud::localservices
