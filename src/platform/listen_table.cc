#include "platform/listen_table.h"

#include <algorithm>

namespace kelp::platform {

std::uint16_t RowPort(std::uint32_t localPortField) {
  // Network byte order: the first byte in memory is the high byte of the port.
  return static_cast<std::uint16_t>((localPortField & 0xFFu) << 8 | (localPortField >> 8 & 0xFFu));
}

bool PortTaken(std::span<const ListenerRow> rows, std::uint16_t port) {
  if (port == 0) return false;
  return std::any_of(rows.begin(), rows.end(),
                     [&](const ListenerRow& r) { return RowPort(r.localPortField) == port; });
}

}  // namespace kelp::platform
