/*
 * Keeps one retained message per topic in a hash map. Set replaces or clears it, and Match answers
 * a filter by one lookup or by testing every stored topic.
 */
#include "mqtt/retained_store.h"

#include "mqtt/topic_match.h"

namespace kelp::mqtt {

void RetainedStore::Set(const MessagePtr& msg) {
  if (msg->payload.empty()) {
    byTopic.erase(msg->topic);
  } else {
    byTopic.insert_or_assign(msg->topic, msg);
  }
}

void RetainedStore::Match(std::string_view filter,
                          const std::function<void(const MessagePtr&)>& fn) const {
  // A filter without '+' or '#' names exactly one topic.
  if (filter.find_first_of("+#") == std::string_view::npos) {
    auto it = byTopic.find(std::string(filter));
    if (it != byTopic.end()) fn(it->second);
    return;
  }
  for (const auto& [topic, msg] : byTopic) {
    if (TopicMatches(filter, topic)) fn(msg);
  }
}

}  // namespace kelp::mqtt
