#include "mqtt/subscription_tree.h"

#include <algorithm>

#include "mqtt/topic_match.h"

namespace kelp::mqtt {

struct SubscriptionTree::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
  std::vector<Subscriber> subs;

  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Takes the branch apart level by level: a filter of tens of thousands of levels must
  // not cost as many nested destructor calls.
  ~Node() {
    std::vector<std::unique_ptr<Node>> pending;
    const auto adopt = [&pending](Node& n) {
      for (auto& [level, child] : n.children) pending.push_back(std::move(child));
      n.children.clear();
    };
    adopt(*this);
    while (!pending.empty()) {
      std::unique_ptr<Node> n = std::move(pending.back());
      pending.pop_back();
      adopt(*n);
    }  // `n` goes without children
  }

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

void SubscriptionTree::Match(std::string_view name,
                             const std::function<void(const Subscriber&)>& fn) const {
  // Depth-first over the nodes that match the topic so far, with a stack of our own: the
  // depth of a topic is chosen by network clients.
  struct Step {
    const Node* node;
    std::string_view rest;  // the levels still to match
    bool atEnd;             // every level has been matched
  };
  std::vector<Step> todo{{root.get(), name, false}};
  while (!todo.empty()) {
    const Step step = todo.back();
    todo.pop_back();
    if (step.atEnd) {
      Collect(*step.node, fn);
      if (const Node* hash = step.node->Child("#")) Collect(*hash, fn);  // "a/#" matches "a"
      continue;
    }
    const auto slash = step.rest.find('/');
    const std::string_view level = step.rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    const std::string_view next = last ? std::string_view() : step.rest.substr(slash + 1);
    // Topics beginning with '$' are not matched by a filter beginning with a wildcard.
    const bool hidden = step.node == root.get() && !level.empty() && level.front() == '$';
    // Pushed in reverse: '#' subscribers first, then the '+' branch, then the exact one.
    if (const Node* exact = step.node->Child(level)) todo.push_back({exact, next, last});
    if (!hidden) {
      if (const Node* plus = step.node->Child("+")) todo.push_back({plus, next, last});
      if (const Node* hash = step.node->Child("#")) Collect(*hash, fn);
    }
  }
}

}  // namespace kelp::mqtt
