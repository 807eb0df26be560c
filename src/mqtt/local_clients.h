#pragma once

#include <asio/ip/tcp.hpp>

namespace kelp::mqtt {

// The TCP connections this process's own MQTT clients hold, by their local address and
// port. The broker recognises a client of its own process by the peer address of its
// connection: no credential crosses the wire, so none reaches a foreign broker that
// holds the port. A client adds its socket once connected and removes it before
// closing. Thread-safe.
namespace local_clients {

void Add(const asio::ip::tcp::endpoint& local);
void Remove(const asio::ip::tcp::endpoint& local);
// Whether a connection whose peer is `remote` is one of ours. IPv4 addresses and their
// IPv4-mapped IPv6 forms count as the same.
bool Contains(const asio::ip::tcp::endpoint& remote);

}  // namespace local_clients
}  // namespace kelp::mqtt
