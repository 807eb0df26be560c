#pragma once

// The decision behind a listener's bind on Windows, kept apart from the system calls so
// that every system builds and tests it.
//
// Windows lets a bind to every address sit beside another program's bind to one
// address (and the reverse) unless one of them is exclusive, and an exclusive bind in
// turn fails for minutes after a run whose connections the server closed itself. So a
// listener binds without the exclusive option and refuses, before binding, a port that
// the system's TCP listener table already shows, on any address and in any process.

#include <cstdint>
#include <span>

namespace kelp::platform {

// One listening socket of the system's TCP table (IPv4 or IPv6): the local port field
// as the table holds it (network byte order in the low 16 bits; the high bits are not
// part of it) and the owning process.
struct ListenerRow {
  std::uint32_t localPortField = 0;
  std::uint32_t ownerPid = 0;
};

// The port a row's local port field names.
std::uint16_t RowPort(std::uint32_t localPortField);

// Whether a listener must not bind `port`: some row already listens on it. Port 0 asks
// the system for a free port and is never refused.
bool PortTaken(std::span<const ListenerRow> rows, std::uint16_t port);

}  // namespace kelp::platform
