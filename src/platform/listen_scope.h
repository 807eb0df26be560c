#pragma once

// Which local addresses the server's listeners (gRPC, MQTT broker, device-log port)
// bind, from KELP_AMP_LISTEN:
//   unset, empty or "all"  every local address (a dual-stack IPv6 socket, or IPv4 where
//                          there is no IPv6)
//   "loopback"             127.0.0.1 only: nothing on the LAN reaches the server
//   an IP address          that address, plus 127.0.0.1 so that the server's own MQTT
//                          client and local tools (which connect there) still reach it
// The scope is set once at start-up, before any listener opens; listeners of a process
// that never sets it bind every address.

#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.h"

namespace kelp::platform {

inline constexpr const char* kListenEnv = "KELP_AMP_LISTEN";

struct ListenScope {
  enum class Kind { All, Loopback, Address };
  Kind kind = Kind::All;
  asio::ip::address address;  // Kind::Address only
};

// Parses a KELP_AMP_LISTEN value; an error names the value and what is accepted.
Result<ListenScope> ParseListenScope(std::string_view text);

// Sets the scope of every listener opened afterwards. Call before any listener opens.
void SetListenScope(const ListenScope& scope);
ListenScope CurrentListenScope();

// The addresses a listener on `port` binds in `scope`, in the form gRPC's
// AddListeningPort takes ("[::]:5001", "127.0.0.1:5001", "[fe80::1]:5001").
std::vector<std::string> ListenAddressTexts(const ListenScope& scope, std::uint16_t port);

// Opens one acceptor per address of the current scope on `port`, each claimed with
// ClaimListenAddress, bound and listening, and appends them to `out`. Port 0 takes an
// ephemeral port for the first and the same port for the others. On failure closes what
// it opened, leaves `out` as it was and returns the error.
std::error_code OpenListeners(asio::io_context& io, std::uint16_t port,
                              std::vector<asio::ip::tcp::acceptor>& out);

}  // namespace kelp::platform
