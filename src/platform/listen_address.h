#pragma once

// How the server's listeners (gRPC, MQTT broker, device-log port) claim their port, so
// that a port another program holds makes the bind fail on every system:
// - POSIX: SO_REUSEADDR, so a restarted server binds at once despite the previous run's
//   TIME_WAIT connections; a live listener elsewhere still makes the bind fail.
// - Windows: SO_EXCLUSIVEADDRUSE. There SO_REUSEADDR would let a second program bind a
//   port that is in use, and TIME_WAIT connections never block a bind anyway.

#include <asio/ip/tcp.hpp>
#include <system_error>

namespace kelp::platform {

// Sets the option on an open, not yet bound acceptor.
std::error_code ClaimListenAddress(asio::ip::tcp::acceptor& acceptor);

}  // namespace kelp::platform
