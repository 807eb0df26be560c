/*
 * Exercises StateHub through its public calls: publishing changes and reading the snapshot,
 * resuming a watch from a given revision, and overrunning and filtering watchers. Each test
 * publishes first and then drains its watchers with Drain, so revisions, causes, order and resyncs
 * are all checked afterwards on one thread.
 */
#include "state/state_hub.h"

#include <gtest/gtest.h>

#include "state/changes.h"

namespace kelp::state {
namespace {

// Reads until Next returns nullptr; that final empty call also leaves the watcher waiting, so the
// next event it wants calls its wake function once.
std::vector<EventPtr> Drain(Watcher& w) {
  std::vector<EventPtr> out;
  while (EventPtr ev = w.Next()) out.push_back(ev);
  return out;
}

TEST(StateHub, AppliesChangesAndStampsRevisions) {
  StateHub hub("1.0");
  auto w = hub.Watch({}, [] {});
  {
    CauseScope cause("ipv4:127.0.0.1:5555");
    hub.Publish(GainAccepted(3, -3.5f, true, false));
  }
  hub.Publish(TuningSent(3, "gain", -1, true));
  hub.Publish(GainAccepted(256, 1, false, false));  // main gain: not a channel of the state

  // Revision 2, not 3: the main-gain change stamps nothing. Channel 3 keeps the -3.5 gain from the
  // accept, while TuningSent moves its state to kSent.
  const auto snap = hub.GetState();
  EXPECT_EQ(snap.revision, 2u);
  EXPECT_EQ(snap.state.channels[3].gain.state, ValueState::kSent);
  EXPECT_FLOAT_EQ(snap.state.channels[3].gain.gain, -3.5f);

  auto events = Drain(*w);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->kind, EventKind::kTuningAccepted);
  EXPECT_EQ(events[0]->cause, "ipv4:127.0.0.1:5555");
  EXPECT_EQ(std::get<ChannelState>(events[0]->values).gain.state, ValueState::kPending);
  EXPECT_EQ(events[1]->cause, "server");
  EXPECT_EQ(std::get<ChannelState>(events[1]->values).gain.state, ValueState::kSent);
}

TEST(StateHub, ResumeDeliversExactlyTheMissedEventsOrResync) {
  // Ten publishes give revisions 1 to 10. A ring of 8 holds 3 to 10, and a queue of 4 lets a
  // resume miss at most four: after 6 gets 7 to 10, but after 5 would miss five.
  StateHub hub("1.0", {.ring = 8, .queue = 4});
  for (int i = 0; i < 10; ++i) hub.Publish(DelayAccepted(0, false, i));

  struct Case {
    std::string instance;
    std::uint64_t after;
    std::vector<std::uint64_t> revisions;  // 0 is the resync
  } cases[] = {
      {hub.Instance(), 8, {9, 10}}, {hub.Instance(), 10, {}}, {hub.Instance(), 6, {7, 8, 9, 10}},
      {hub.Instance(), 5, {0}},   // five missed: more than the queue takes
      {hub.Instance(), 1, {0}},   // no longer in the ring
      {hub.Instance(), 11, {0}},  // not yet published
      {"another", 8, {0}},
  };
  for (const auto& c : cases) {
    auto w = hub.Watch({0, c.instance, c.after}, [] {});
    std::vector<std::uint64_t> got;
    for (const auto& ev : Drain(*w))
      got.push_back(ev->kind == EventKind::kResync ? 0 : ev->revision);
    EXPECT_EQ(got, c.revisions) << c.instance << " after " << c.after;
    hub.Unwatch(w);
  }
}

TEST(StateHub, SlowWatcherGetsOneResyncThenNewEventsAndFiltersByKind) {
  StateHub hub("1.0", {.ring = 16, .queue = 4});
  int wakes = 0;
  auto slow = hub.Watch({}, [&] { ++wakes; });
  WatchFilter closes;
  closes.kindMask = 1u << static_cast<int>(EventKind::kLinkClosed);
  auto links = hub.Watch(closes, [] {});
  // 101 revisions against a ring of 16 and a queue of 4 overrun the all-kinds watcher. The one
  // filtered to kLinkClosed wants only the last event, so it gets that event and no resync.
  for (int i = 0; i < 100; ++i) hub.Publish(DelayAccepted(1, false, i));
  hub.Publish(LinkClosed("watchdog"));
  EXPECT_EQ(wakes, 1);  // woken once; it never asked again
  // Overrun, it holds no events until its resync is out: the state read after it has them.
  EXPECT_EQ(slow->Pending(), 1u);

  auto events = Drain(*slow);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->kind, EventKind::kResync);
  // The resync carries 101, the latest revision at that point, and the watcher goes on with 102.
  EXPECT_EQ(events[0]->revision, 101u);
  hub.Publish(DelayAccepted(1, false, 7));
  EXPECT_EQ(wakes, 2);
  events = Drain(*slow);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->revision, 102u);

  auto closed = Drain(*links);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0]->field, "watchdog");
  EXPECT_FALSE(std::get<LinkState>(closed[0]->values).open);
}

}  // namespace
}  // namespace kelp::state
