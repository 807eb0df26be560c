#pragma once

#include <chrono>
#include <cstdint>

namespace kelp::tcplog {

// Settings of the TCP log server. The defaults are the system's; tests inject an
// ephemeral port (0) and a short write bound.
struct TcpLogCfg {
  std::uint16_t port = 3490;  // listening port on every local address; 0 picks a free one
  // How long a client may take to accept one whole block before it is dropped, so a
  // stuck client cannot hold up the device-log stream (and with it the serial link).
  std::chrono::milliseconds writeBound{2000};
};

}  // namespace kelp::tcplog
