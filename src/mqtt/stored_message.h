#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kelp::mqtt {

// An application message as the broker keeps it: retained, queued for an absent
// client, or in flight at QoS 1 or 2. Immutable once built and shared by pointer
// between the sessions it is delivered to.
struct Message {
  std::string topic;
  std::string payload;
  std::uint8_t qos = 0;  // the QoS it was published with
};

using MessagePtr = std::shared_ptr<const Message>;

}  // namespace kelp::mqtt
