#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::mqtt {

class Session;

struct Subscriber {
  Session* session = nullptr;
  std::uint8_t qos = 0;
};

// Every subscription of every session, as a tree with one level of a topic filter per
// node ('+' and '#' are ordinary child keys), so that finding the subscribers of a
// topic costs the depth of the topic, not the number of subscriptions. Matching and
// teardown use no stack in proportion to the depth of a topic or filter.
// Owned by the broker core; not thread-safe.
class SubscriptionTree {
 public:
  SubscriptionTree();
  ~SubscriptionTree();
  SubscriptionTree(const SubscriptionTree&) = delete;
  SubscriptionTree& operator=(const SubscriptionTree&) = delete;

  // Adds or replaces the session's subscription to the valid `filter`; true if new.
  bool Add(std::string_view filter, Session* session, std::uint8_t qos);
  // Removes the session's subscription to `filter`; false if it had none.
  bool Remove(std::string_view filter, Session* session);
  // Calls `fn` for every subscription whose filter matches the valid topic `name`.
  // A session subscribed through several matching filters is reported once per filter.
  void Match(std::string_view name, const std::function<void(const Subscriber&)>& fn) const;
  std::size_t Count() const { return count; }

 private:
  struct Node;
  static void Collect(const Node& node, const std::function<void(const Subscriber&)>& fn);

  std::unique_ptr<Node> root;
  std::size_t count = 0;
};

}  // namespace kelp::mqtt
