#include "support/silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kelp::mqtt {

Result<SilentListener> SilentListener::Open(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return SystemError("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof addr;
  const int one = 1;  // rebinds over the TIME_WAIT of an earlier test; a live listener still fails
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s, 16) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Error err = SystemError("listen");
    ::close(s);
    return err;
  }
  return SilentListener(s, ntohs(addr.sin_port));
}

SilentListener::SilentListener(SilentListener&& other) noexcept : fd(other.fd), port(other.port) {
  other.fd = -1;
}

SilentListener::~SilentListener() {
  if (fd >= 0) ::close(fd);
}

}  // namespace kelp::mqtt
