/*
 * Tests TopicMatches against a table of standard cases and checks that SubscriptionTree yields the
 * same matches and the right add, replace and remove results. It also runs very deep filters on a
 * 1 MiB stack and checks name and filter validation.
 */
#include "mqtt/topic_match.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <set>
#include <string>

#include "mqtt/session.h"
#include "mqtt/subscription_tree.h"

namespace kelp::mqtt {
namespace {

struct MatchCase {
  const char* filter;
  const char* topic;
  bool match;
};

// The matching rules of MQTT 3.1.1 topic wildcards.
const MatchCase kMatchCases[] = {
    {"sport/tennis/player1", "sport/tennis/player1", true},
    {"sport/tennis/player1", "sport/tennis/player2", false},
    {"sport/tennis/player1", "sport/tennis", false},
    {"sport/tennis/player1/#", "sport/tennis/player1", true},
    {"sport/tennis/player1/#", "sport/tennis/player1/ranking", true},
    {"sport/tennis/player1/#", "sport/tennis/player1/score/wimbledon", true},
    {"sport/#", "sport", true},
    {"#", "sport/tennis", true},
    {"#", "/", true},
    {"sport/tennis/+", "sport/tennis/player1", true},
    {"sport/tennis/+", "sport/tennis/player1/ranking", false},
    {"sport/+", "sport", false},
    {"sport/+", "sport/", true},
    {"+", "sport", true},
    {"+", "/finance", false},
    {"+/+", "/finance", true},
    {"/+", "/finance", true},
    {"+/tennis/#", "sport/tennis/player1", true},
    {"+/tennis/#", "sport/football", false},
    {"a//c", "a//c", true},
    {"a/+/c", "a//c", true},
    {"a/b", "A/b", false},
    {"a/b", "a/b/", false},
    {"mcu/log", "mcu/log", true},
    // Topics beginning with '$' are hidden from filters beginning with a wildcard.
    {"#", "$SYS/broker/uptime", false},
    {"+/broker/uptime", "$SYS/broker/uptime", false},
    {"$SYS/#", "$SYS/broker/uptime", true},
    {"$SYS/broker/+", "$SYS/broker/uptime", true},
    {"$SYS/+/uptime", "$SYS/broker/uptime", true},
    {"a/+", "a/$b", true},
};

TEST(TopicMatch, FiltersMatchTopicsAsTheStandardSays) {
  for (const auto& c : kMatchCases) {
    EXPECT_EQ(TopicMatches(c.filter, c.topic), c.match) << c.filter << " vs " << c.topic;
  }
}

// The subscription tree must agree with TopicMatches on every case, also with all
// filters subscribed at once.
TEST(TopicMatch, SubscriptionTreeAgreesWithTheRules) {
  std::vector<std::unique_ptr<Session>> sessions;
  SubscriptionTree tree;
  for (const auto& c : kMatchCases) {
    // Each session's client identifier is its filter, so matched sessions can be compared with the
    // filters TopicMatches accepts. The unique_ptr keeps each session pointer stable while the
    // vector grows.
    sessions.push_back(std::make_unique<Session>(c.filter, true));
    tree.Add(c.filter, sessions.back().get(), 1);
  }
  for (const auto& c : kMatchCases) {
    // A set is used because several cases share a filter, and their sessions report the same
    // identifier.
    std::set<std::string> got;
    tree.Match(c.topic, [&](const Subscriber& s) { got.insert(s.session->ClientId()); });
    std::set<std::string> want;
    for (const auto& f : kMatchCases) {
      if (TopicMatches(f.filter, c.topic)) want.insert(f.filter);
    }
    EXPECT_EQ(got, want) << c.topic;
  }
}

TEST(TopicMatch, SubscriptionTreeAddsReplacesAndRemoves) {
  Session a("a", true), b("b", true);
  SubscriptionTree tree;
  EXPECT_TRUE(tree.Add("x/+", &a, 0));
  // Add yields false when the session already holds this filter. Only the QoS changes, so Count
  // ends at three.
  EXPECT_FALSE(tree.Add("x/+", &a, 2));  // replaces the QoS
  EXPECT_TRUE(tree.Add("x/+", &b, 1));
  EXPECT_TRUE(tree.Add("x/y/#", &a, 1));
  EXPECT_EQ(tree.Count(), 3u);

  std::vector<std::pair<std::string, int>> got;
  // Both "x/+" subscriptions match "x/y". "x/y/#" matches it too, because '#' includes its parent
  // level, giving three deliveries.
  tree.Match("x/y", [&](const Subscriber& s) { got.emplace_back(s.session->ClientId(), s.qos); });
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"a", 1}, {"a", 2}, {"b", 1}}));

  // Removal needs the exact filter. "x/#" was never added, so nothing changes.
  EXPECT_FALSE(tree.Remove("x/#", &a));
  EXPECT_TRUE(tree.Remove("x/+", &a));
  EXPECT_FALSE(tree.Remove("x/+", &a));
  EXPECT_TRUE(tree.Remove("x/y/#", &a));
  EXPECT_TRUE(tree.Remove("x/+", &b));
  EXPECT_EQ(tree.Count(), 0u);
  int calls = 0;
  tree.Match("x/y", [&](const Subscriber&) { ++calls; });
  EXPECT_EQ(calls, 0);
}

// Runs `fn` on a thread with a 1 MiB stack, the default of a thread on Windows.
void onSmallStack(void (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
  // call lives on this frame until pthread_join returns, so the thread can use its address.
  struct Call {
    void (*fn)(void*);
    void* arg;
  } call{fn, arg};
  pthread_t t;
  ASSERT_EQ(pthread_create(
                &t, &attr,
                [](void* c) -> void* {
                  auto* run = static_cast<Call*>(c);
                  run->fn(run->arg);
                  return nullptr;
                },
                &call),
            0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

// Network clients choose filters and topics of tens of thousands of levels; matching and
// dropping them must not grow the stack with their depth.
TEST(TopicMatch, DeepFiltersAndTopicsNeedNoStack) {
  constexpr int kLevels = 30000;
  struct Run {
    int calls = 0;
  } run;
  onSmallStack(
      [](void* r) {
        // Both strings have 30000 levels: "+/+/.../+" and "t/t/.../t". The lambda captures
        // nothing, so kLevels is read as a constant and the count goes back through r.
        std::string plus = "+", topic = "t";
        for (int i = 1; i < kLevels; ++i) {
          plus += "/+";
          topic += "/t";
        }
        SubscriptionTree tree;
        Session* a = reinterpret_cast<Session*>(0x10);
        // Three subscriptions match the topic: the all-'+' filter takes one level per '+', the
        // trailing '#' also matches its parent level, and the topic itself matches as an exact
        // filter. That gives the three calls checked below. The tree is also destroyed on the
        // small stack when the lambda returns.
        tree.Add(plus, a, 0);
        tree.Add(plus + "/#", a, 0);
        tree.Add(topic, a, 1);
        tree.Match(topic, [&](const Subscriber&) { ++static_cast<Run*>(r)->calls; });
      },
      &run);
  EXPECT_EQ(run.calls, 3);
}

TEST(TopicMatch, ValidatesNamesAndFilters) {
  // Strings without '+' or '#' are both valid names and valid filters, including ones with spaces
  // and non-ASCII bytes.
  for (const char* ok : {"a", "/", "a/b", "a//b", "$SYS/x", "a b", "\xe6\x97\xa5"}) {
    EXPECT_TRUE(ValidTopicName(ok)) << ok;
    EXPECT_TRUE(ValidTopicFilter(ok)) << ok;
  }
  for (const char* bad : {"", "a/+", "#", "a/#", "a+"}) EXPECT_FALSE(ValidTopicName(bad)) << bad;
  for (const char* ok : {"#", "+", "+/+", "a/#", "/#", "+/b/#", "a/+/c"}) {
    EXPECT_TRUE(ValidTopicFilter(ok)) << ok;
  }
  // "#/" fails because an empty level follows the '#'. "++" and "a/+b" fail because '+' must be a
  // whole level.
  for (const char* bad : {"", "a#", "a/#/b", "a/b#", "a+/b", "#/", "++", "a/+b"}) {
    EXPECT_FALSE(ValidTopicFilter(bad)) << bad;
  }
}

}  // namespace
}  // namespace kelp::mqtt
