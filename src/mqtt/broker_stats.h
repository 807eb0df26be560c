#pragma once

#include <cstddef>
#include <cstdint>

namespace kelp::mqtt {

// Running totals of one broker, published under $SYS/broker/. Plain counters, written
// and read on the broker's I/O thread only.
struct BrokerStats {
  std::uint64_t bytesReceived = 0;
  std::uint64_t bytesSent = 0;
  std::uint64_t messagesReceived = 0;  // packets of every type
  std::uint64_t messagesSent = 0;
  std::uint64_t publishReceived = 0;
  std::uint64_t publishSent = 0;
  std::uint64_t publishDropped = 0;  // not delivered: client away at QoS 0, queue or output full
  std::uint64_t connectionsTotal = 0;
  std::size_t clientsConnected = 0;
  std::size_t clientsMaximum = 0;
};

}  // namespace kelp::mqtt
