#include "mqtt/local_clients.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace kelp::mqtt::local_clients {
namespace {

using Key = std::pair<asio::ip::address_v6::bytes_type, unsigned short>;

Key KeyOf(const asio::ip::tcp::endpoint& ep) {
  const auto a = ep.address();
  const auto v6 = a.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, a.to_v4()) : a.to_v6();
  return {v6.to_bytes(), ep.port()};
}

// A process holds one or two such connections; a list is all it takes.
std::mutex mu;
std::vector<Key> keys;  // guarded by mu

}  // namespace

void Add(const asio::ip::tcp::endpoint& local) {
  std::lock_guard lock(mu);
  keys.push_back(KeyOf(local));
}

void Remove(const asio::ip::tcp::endpoint& local) {
  std::lock_guard lock(mu);
  if (auto it = std::find(keys.begin(), keys.end(), KeyOf(local)); it != keys.end()) keys.erase(it);
}

bool Contains(const asio::ip::tcp::endpoint& remote) {
  std::lock_guard lock(mu);
  return std::find(keys.begin(), keys.end(), KeyOf(remote)) != keys.end();
}

}  // namespace kelp::mqtt::local_clients
