#pragma once

// How the server's listeners (gRPC, MQTT broker, device-log port) claim their port, so
// that a port another program listens on makes the bind fail on every system, and a
// restart binds at once after the previous run's connections:
// - POSIX: SO_REUSEADDR, so the previous run's TIME_WAIT connections do not block the
//   bind; a live listener elsewhere, on any address, still makes it fail.
// - Windows: no option (SO_REUSEADDR would let a second program share a port in use,
//   and SO_EXCLUSIVEADDRUSE fails while the previous run's closed connections linger),
//   and a port that the system's TCP listener table shows is refused before the bind
//   (see listen_table.h), because a plain bind may share it with a listener on another
//   address.

#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <system_error>

namespace kelp::platform {

// Prepares an open, not yet bound acceptor for binding `port`. Fails with the error a
// bind to a port in use gives when the system already has a listener on it.
std::error_code ClaimListenAddress(asio::ip::tcp::acceptor& acceptor, std::uint16_t port);

}  // namespace kelp::platform
