#include "mqtt/session.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kelp::mqtt {
namespace {

MessagePtr Msg(std::string topic) {
  return std::make_shared<const Message>(Message{.topic = std::move(topic), .payload = "p"});
}

// A client that only connects keeps nothing but its identifier; reading an unused
// session's state makes nothing either.
TEST(Session, IdleSessionHoldsNoState) {
  Session s("idle", true);
  EXPECT_TRUE(s.Filters().empty());
  EXPECT_EQ(s.InflightSize(), 0u);
  EXPECT_TRUE(s.InflightList().empty());
  EXPECT_EQ(s.FindInflight(1), nullptr);
  EXPECT_FALSE(s.EraseInflight(1));
  EXPECT_FALSE(s.Unsubscribe("a/b"));
  s.Released(7);
  EXPECT_EQ(s.AwaitingReleaseSize(), 0u);
  EXPECT_TRUE(s.QueueEmpty());
  EXPECT_EQ(s.NextPacketId(), 1);
  EXPECT_FALSE(s.HoldsState());
}

// Each kind of use makes the state, and the state then behaves as the containers it holds.
TEST(Session, FirstUseMakesTheState) {
  using Use = void (*)(Session&);
  const std::vector<Use> uses = {
      [](Session& s) { s.Subscribe("a/#", 1); },
      [](Session& s) { s.AddInflight(Inflight{.packetId = 3, .msg = Msg("t")}); },
      [](Session& s) { EXPECT_TRUE(s.AwaitRelease(9)); },
      [](Session& s) { s.Enqueue(Queued{.msg = Msg("t")}); },
  };
  for (std::size_t i = 0; i < uses.size(); ++i) {
    Session s("c", false);
    uses[i](s);
    EXPECT_TRUE(s.HoldsState()) << "use " << i;
  }
}

TEST(Session, SubscriptionsKeepTheLatestQos) {
  Session s("c", false);
  s.Subscribe("a/+", 0);
  s.Subscribe("b", 2);
  s.Subscribe("a/+", 1);
  EXPECT_EQ(s.Filters(), (Session::Subscriptions{{"a/+", 1}, {"b", 2}}));
  EXPECT_TRUE(s.Unsubscribe("a/+"));
  EXPECT_FALSE(s.Unsubscribe("a/+"));
  EXPECT_EQ(s.Filters(), (Session::Subscriptions{{"b", 2}}));
}

// Packet identifiers skip 0 and those still in flight; erasing frees one again.
TEST(Session, PacketIdsSkipZeroAndThoseInFlight) {
  Session s("c", false);
  s.AddInflight(Inflight{.packetId = 1, .msg = Msg("t")});
  s.AddInflight(Inflight{.packetId = 2, .msg = Msg("t")});
  EXPECT_EQ(s.NextPacketId(), 3);
  for (int i = 4; i <= 65535; ++i) ASSERT_EQ(s.NextPacketId(), i);
  EXPECT_EQ(s.NextPacketId(), 3);  // wraps past 0, 1 and 2
  ASSERT_TRUE(s.EraseInflight(1));
  EXPECT_EQ(s.InflightSize(), 1u);
  EXPECT_EQ(s.NextPacketId(), 4);
  EXPECT_EQ(s.FindInflight(2)->packetId, 2);
}

TEST(Session, QoS2IdentifiersAwaitTheirRelease) {
  Session s("c", false);
  EXPECT_TRUE(s.AwaitRelease(5));
  EXPECT_FALSE(s.AwaitRelease(5));  // a resend before PUBREL
  EXPECT_EQ(s.AwaitingReleaseSize(), 1u);
  s.Released(5);
  EXPECT_TRUE(s.AwaitRelease(5));  // a new message with the identifier
}

// The queue hands messages out in order, across the compaction of its ring.
TEST(Session, QueueKeepsOrderAcrossCompaction) {
  Session s("c", false);
  int queued = 0, next = 0;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 150; ++i) s.Enqueue(Queued{.msg = Msg(std::to_string(queued++))});
    for (int i = 0; i < 100; ++i) ASSERT_EQ(s.PopQueued().msg->topic, std::to_string(next++));
  }
  EXPECT_EQ(s.QueueSize(), 150u);
  while (!s.QueueEmpty()) ASSERT_EQ(s.PopQueued().msg->topic, std::to_string(next++));
  EXPECT_EQ(next, 450);
}

}  // namespace
}  // namespace kelp::mqtt
