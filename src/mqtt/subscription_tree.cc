#include "mqtt/subscription_tree.h"

#include <algorithm>

#include "mqtt/topic_match.h"

namespace kelp::mqtt {

struct SubscriptionTree::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
  std::vector<Subscriber> subs;

  const Node* Child(std::string_view level) const {
    auto it = children.find(level);
    return it == children.end() ? nullptr : it->second.get();
  }
};

SubscriptionTree::SubscriptionTree() : root(std::make_unique<Node>()) {}
SubscriptionTree::~SubscriptionTree() = default;

bool SubscriptionTree::Add(std::string_view filter, Session* session, std::uint8_t qos) {
  Node* node = root.get();
  LevelCursor c(filter);
  std::string_view level;
  while (c.Next(level)) {
    auto it = node->children.find(level);
    if (it == node->children.end()) {
      it = node->children.emplace(std::string(level), std::make_unique<Node>()).first;
    }
    node = it->second.get();
  }
  for (auto& s : node->subs) {
    if (s.session == session) {
      s.qos = qos;
      return false;
    }
  }
  node->subs.push_back({session, qos});
  ++count;
  return true;
}

bool SubscriptionTree::Remove(std::string_view filter, Session* session) {
  std::vector<std::pair<Node*, std::map<std::string, std::unique_ptr<Node>, std::less<>>::iterator>>
      path;
  Node* node = root.get();
  LevelCursor c(filter);
  std::string_view level;
  while (c.Next(level)) {
    auto it = node->children.find(level);
    if (it == node->children.end()) return false;
    path.emplace_back(node, it);
    node = it->second.get();
  }
  auto& subs = node->subs;
  auto it = std::find_if(subs.begin(), subs.end(),
                         [session](const Subscriber& s) { return s.session == session; });
  if (it == subs.end()) return false;
  subs.erase(it);
  --count;
  // Prune the branch back to the first node that still holds something.
  for (auto p = path.rbegin(); p != path.rend(); ++p) {
    Node* child = p->second->second.get();
    if (!child->subs.empty() || !child->children.empty()) break;
    p->first->children.erase(p->second);
  }
  return true;
}

void SubscriptionTree::Collect(const Node& node, const std::function<void(const Subscriber&)>& fn) {
  for (const auto& s : node.subs) fn(s);
}

void SubscriptionTree::MatchFrom(const Node& node, std::string_view rest, bool atEnd, bool first,
                                 const std::function<void(const Subscriber&)>& fn) const {
  if (atEnd) {
    Collect(node, fn);
    if (const Node* hash = node.Child("#")) Collect(*hash, fn);  // "a/#" matches "a"
    return;
  }
  const auto slash = rest.find('/');
  const std::string_view level = rest.substr(0, slash);
  const bool last = slash == std::string_view::npos;
  const std::string_view next = last ? std::string_view() : rest.substr(slash + 1);
  // Topics beginning with '$' are not matched by a filter beginning with a wildcard.
  const bool hidden = first && !level.empty() && level.front() == '$';
  if (!hidden) {
    if (const Node* hash = node.Child("#")) Collect(*hash, fn);
    if (const Node* plus = node.Child("+")) MatchFrom(*plus, next, last, false, fn);
  }
  if (const Node* exact = node.Child(level)) MatchFrom(*exact, next, last, false, fn);
}

void SubscriptionTree::Match(std::string_view name,
                             const std::function<void(const Subscriber&)>& fn) const {
  MatchFrom(*root, name, false, true, fn);
}

}  // namespace kelp::mqtt
