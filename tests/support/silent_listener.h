#pragma once

#include <cstdint>

#include "core/result.h"

namespace kelp::mqtt {

// A TCP listener that never accepts: connections complete in the kernel's backlog and
// then hear nothing, as from a program on the port that does not speak MQTT. Holds
// the port until destroyed. Test-only; not thread-safe.
class SilentListener {
 public:
  // Listens on every IPv4 address at `port` (0: an ephemeral port).
  static Result<SilentListener> Open(std::uint16_t port);

  SilentListener(SilentListener&& other) noexcept;
  SilentListener& operator=(SilentListener&&) = delete;
  ~SilentListener();

  std::uint16_t Port() const { return port; }

 private:
  SilentListener(int socketFd, std::uint16_t boundPort) : fd(socketFd), port(boundPort) {}

  int fd = -1;
  std::uint16_t port = 0;
};

}  // namespace kelp::mqtt
