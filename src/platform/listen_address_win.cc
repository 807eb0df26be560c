// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <asio/error.hpp>
#include <vector>

#include "platform/listen_address.h"
#include "platform/listen_table.h"

namespace kelp::platform {
namespace {

// Appends the listeners of one address family; false when the table cannot be read.
template <typename Table>
bool appendListeners(ULONG family, std::vector<ListenerRow>& rows) {
  std::vector<unsigned char> buf(16 * 1024);
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buf.size());
    const DWORD rc =
        ::GetExtendedTcpTable(buf.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == ERROR_INSUFFICIENT_BUFFER) {
      buf.resize(size + 4096);  // the table may grow between the calls
      continue;
    }
    if (rc != NO_ERROR) return false;
    const auto* table = reinterpret_cast<const Table*>(buf.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      rows.push_back(ListenerRow{table->table[i].dwLocalPort, table->table[i].dwOwningPid});
    }
    return true;
  }
  return false;
}

}  // namespace

std::error_code ClaimListenAddress(asio::ip::tcp::acceptor&, std::uint16_t port) {
  std::vector<ListenerRow> rows;
  // A table that cannot be read leaves the decision to the bind itself.
  const bool v4 = appendListeners<MIB_TCPTABLE_OWNER_PID>(AF_INET, rows);
  const bool v6 = appendListeners<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, rows);
  if ((v4 || v6) && PortTaken(rows, port)) return asio::error::address_in_use;
  return {};
}

}  // namespace kelp::platform
