#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mqtt/stored_message.h"

namespace kelp::mqtt {

// The last retained message of each topic. Owned by the broker core; not thread-safe.
class RetainedStore {
 public:
  // Keeps `msg` as the topic's retained message; an empty payload clears it instead.
  void Set(const MessagePtr& msg);
  // Calls `fn` for every retained message whose topic the valid `filter` matches.
  void Match(std::string_view filter, const std::function<void(const MessagePtr&)>& fn) const;
  std::size_t Count() const { return byTopic.size(); }

 private:
  std::unordered_map<std::string, MessagePtr> byTopic;
};

}  // namespace kelp::mqtt
