/*
 * Opens IPv4 TCP listening sockets that are never accepted from, and reports the port the kernel
 * bound. OpenBlackHole builds on Listen by filling a zero backlog with its own non-blocking
 * connections, so that further connection requests to the port are dropped. The listener and the
 * filler sockets are owned by the object and closed together when it is destroyed.
 */
#include "support/silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kelp::mqtt {

Result<SilentListener> SilentListener::Listen(std::uint32_t address, std::uint16_t port,
                                              int backlog) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return SystemError("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(address);
  // `len` is passed to getsockname, which writes back the bound address; with `port` 0 this yields
  // the kernel-chosen port.
  socklen_t len = sizeof addr;
  const int one = 1;  // rebinds over the TIME_WAIT of an earlier test; a live listener still fails
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s, backlog) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Error err = SystemError("listen");
    ::close(s);
    return err;
  }
  // The port is converted back from network byte order.
  return SilentListener(s, ntohs(addr.sin_port));
}

Result<SilentListener> SilentListener::Open(std::uint16_t port) {
  return Listen(INADDR_ANY, port, 16);
}

Result<SilentListener> SilentListener::OpenBlackHole() {
  // A backlog of 0 holds one connection; requests beyond a full backlog are dropped.
  auto hole = Listen(INADDR_LOOPBACK, 0, 0);
  if (!hole) return hole;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(hole->port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 2; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (c < 0) return SystemError("socket");
    // The socket is stored before connecting, so an early return destroys `hole` and its
    // destructor closes every filler opened so far.
    hole->fillers.push_back(c);
    // A non-blocking connect may still be completing when it returns, which shows as EINPROGRESS
    // and is accepted.
    if (::connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
        errno != EINPROGRESS) {
      return SystemError("connect");
    }
  }
  return hole;
}

SilentListener::SilentListener(SilentListener&& other) noexcept
    : fd(other.fd), port(other.port), fillers(std::move(other.fillers)) {
  // Clearing the moved-from descriptors keeps its destructor from closing sockets this object now
  // owns.
  other.fd = -1;
  other.fillers.clear();
}

SilentListener::~SilentListener() {
  for (const int c : fillers) ::close(c);
  if (fd >= 0) ::close(fd);
}

}  // namespace kelp::mqtt
