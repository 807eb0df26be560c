#pragma once

#include <cstdint>
#include <vector>

#include "core/result.h"

namespace kelp::mqtt {

// A TCP listener that never accepts: connections complete in the kernel's backlog and
// then hear nothing, as from a program on the port that does not speak MQTT. Holds
// the port until destroyed. Test-only; not thread-safe.
class SilentListener {
 public:
  // Listens on every IPv4 address at `port` (0: an ephemeral port).
  static Result<SilentListener> Open(std::uint16_t port);
  // Listens on 127.0.0.1 at an ephemeral port with its backlog filled, so that the
  // kernel drops every further connection request: a dial there hangs as toward an
  // address whose packets are dropped on the way.
  static Result<SilentListener> OpenBlackHole();

  SilentListener(SilentListener&& other) noexcept;
  SilentListener& operator=(SilentListener&&) = delete;
  ~SilentListener();

  std::uint16_t Port() const { return port; }

 private:
  SilentListener(int socketFd, std::uint16_t boundPort) : fd(socketFd), port(boundPort) {}
  // Listens on `address` (host byte order) at `port` with a backlog of `backlog`.
  static Result<SilentListener> Listen(std::uint32_t address, std::uint16_t port, int backlog);

  int fd = -1;
  std::uint16_t port = 0;
  std::vector<int> fillers;  // connections that fill the backlog
};

}  // namespace kelp::mqtt
