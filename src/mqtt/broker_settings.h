#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "mqtt/packet.h"

namespace kelp::mqtt {

class BrokerAccess;

// Tunables of one broker. The defaults are the process broker's; tests inject a port
// of 0 (an ephemeral port) and short intervals.
struct BrokerSettings {
  std::string listenerId = "t1";
  std::string host;                                  // empty: every local address, IPv6 and IPv4
  std::uint16_t port = 1883;                         // 0: an ephemeral port, see Broker::Port()
  std::chrono::milliseconds sysInterval{30'000};     // $SYS/broker/ republication
  std::chrono::milliseconds connectTimeout{10'000};  // accept to CONNECT
  std::size_t maxPacketSize = kMaxPacketSize;        // largest remaining length accepted
  std::size_t maxInflight = 20;                // QoS 1 and 2 messages unacknowledged per client
  std::size_t maxQueued = 1000;                // QoS 1 and 2 messages queued per client
  std::size_t maxOutputBytes = 4 << 20;        // unsent bytes beyond which QoS 0 is dropped
                                               // and the client's own input is paused
  std::shared_ptr<const BrokerAccess> access;  // logins and topic rights; null: open to all
};

}  // namespace kelp::mqtt
