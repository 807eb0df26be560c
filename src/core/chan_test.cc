/*
 * Exercises Chan, from buffer order and capacity through time-outs, close, rendezvous hand-over
 * and stop requests to concurrent producers and consumers, mostly by starting threads that block
 * and then releasing them with a send, receive, close or stop.
 */
#include "core/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

namespace kelp {
namespace {

using namespace std::chrono_literals;

TEST(Chan, BufferedKeepsOrderAndBlocksWhenFull) {
  Chan<int> ch(2);
  EXPECT_TRUE(ch.try_send(1));
  EXPECT_TRUE(ch.try_send(2));
  // Both slots are taken, so a no-wait send fails and 3 is dropped; the timed send below gives up
  // after 10 ms for the same reason.
  EXPECT_FALSE(ch.try_send(3));  // full
  EXPECT_FALSE(ch.send_for(3, 10ms));
  EXPECT_EQ(ch.try_recv(), 1);
  EXPECT_EQ(ch.recv(), 2);
  EXPECT_EQ(ch.try_recv(), std::nullopt);
}

TEST(Chan, RecvWithDeadlineTimesOutWithoutClosing) {
  Chan<int> ch(1);
  auto start = Chan<int>::Clock::now();
  EXPECT_EQ(ch.recv_for(20ms), std::nullopt);
  // The deadline is set before the call, so the full 20 ms must have passed; a time-out leaves the
  // channel open.
  EXPECT_GE(Chan<int>::Clock::now() - start, 20ms);
  EXPECT_FALSE(ch.closed());
}

TEST(Chan, CloseDrainsBufferThenReportsClosed) {
  Chan<int> ch(3);
  ch.send(7);
  ch.close();
  ch.close();  // idempotent
  EXPECT_FALSE(ch.send(8));
  EXPECT_EQ(ch.recv(), 7);
  EXPECT_EQ(ch.recv(), std::nullopt);
  EXPECT_TRUE(ch.closed());
}

TEST(Chan, CloseWakesEveryBlockedReceiverAndSender) {
  Chan<int> empty(1);
  Chan<int> full(1);
  // Fills the only slot so each sender below blocks; `empty` holds nothing, so each receiver
  // blocks.
  full.send(0);
  std::atomic<int> woken{0};
  std::vector<std::jthread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      if (!empty.recv()) ++woken;
    });
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      if (!full.send(1)) ++woken;
    });
  // The pause lets the threads reach their waits, but the count is 8 either way: a closed empty
  // channel yields nullopt and a closed channel refuses sends.
  std::this_thread::sleep_for(20ms);
  empty.close();
  full.close();
  ts.clear();
  EXPECT_EQ(woken, 8);
}

TEST(Chan, RendezvousSendWaitsForReceiver) {
  Chan<int> ch(0);
  // A rendezvous try_send succeeds only when a receiver is already waiting on an empty buffer.
  EXPECT_FALSE(ch.try_send(1));  // nobody waiting
  EXPECT_FALSE(ch.send_for(1, 10ms));
  EXPECT_EQ(ch.size(), 0u);  // the timed-out value was withdrawn

  std::atomic<bool> sent{false};
  std::jthread sender([&] { sent = ch.send(42); });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent);  // still waiting for a receiver
  EXPECT_EQ(ch.recv(), 42);
  sender.join();
  EXPECT_TRUE(sent);
}

TEST(Chan, RendezvousTrySendReachesWaitingReceiver) {
  Chan<int> ch(0);
  std::optional<int> got;
  std::jthread receiver([&] { got = ch.recv_for(2s); });
  bool delivered = false;
  // The receiver may not be waiting yet, so the send is retried every millisecond, up to 200
  // times.
  for (int i = 0; i < 200 && !delivered; ++i) {
    delivered = ch.try_send(5);
    if (!delivered) std::this_thread::sleep_for(1ms);
  }
  receiver.join();
  EXPECT_TRUE(delivered);
  EXPECT_EQ(got, 5);
}

TEST(Chan, RendezvousSenderFailsWhenClosed) {
  Chan<int> ch(0);
  std::atomic<int> result{-1};
  std::jthread sender([&] { result = ch.send(1); });
  std::this_thread::sleep_for(10ms);
  ch.close();
  sender.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ch.try_recv(), std::nullopt);
}

// A stop request ends a blocked receive, a send on a full queue and a rendezvous send
// (whose value is withdrawn) as a time-out would: the channel stays open and usable.
TEST(Chan, StopEndsEveryBlockingWaitWithoutClosing) {
  Chan<int> empty(1);
  Chan<int> full(1);
  ASSERT_TRUE(full.send(0));
  Chan<int> rendezvous(0);
  std::stop_source stop;
  std::optional<int> got = 99;
  bool sentFull = true, sentRendezvous = true;
  {
    std::jthread r([&] { got = empty.recv(stop.get_token()); });
    std::jthread s1([&] { sentFull = full.send(1, stop.get_token()); });
    std::jthread s2([&] { sentRendezvous = rendezvous.send(2, stop.get_token()); });
    // Even if the stop lands before a thread starts waiting, its wait returns the predicate at
    // once, false in all three cases; leaving the block joins the threads.
    stop.request_stop();
  }
  EXPECT_EQ(got, std::nullopt);
  EXPECT_FALSE(sentFull);
  EXPECT_FALSE(sentRendezvous);
  EXPECT_FALSE(empty.closed());
  EXPECT_EQ(full.size(), 1u);
  EXPECT_EQ(rendezvous.size(), 0u);  // nothing left behind for a later receiver
  EXPECT_TRUE(empty.try_send(5));
  EXPECT_EQ(empty.recv(stop.get_token()), 5);  // a ready value is taken even when stopped
}

TEST(Chan, StopTokenWithoutRequestWaitsForTheValue) {
  Chan<int> ch(0);
  std::stop_source stop;
  std::optional<int> got;
  std::jthread r([&] { got = ch.recv(stop.get_token()); });
  EXPECT_TRUE(ch.send(8, stop.get_token()));
  r.join();
  EXPECT_EQ(got, 8);
}

// Many producers and consumers: every value arrives exactly once.
TEST(Chan, ConcurrentProducersConsumersLoseNothing) {
  // Capacity 0 routes every value through a rendezvous hand-over; 1 and 16 route it through the
  // buffer.
  for (std::size_t cap : {0u, 1u, 16u}) {
    Chan<int> ch(cap);
    constexpr int kProducers = 4, kPerProducer = 2000;
    std::atomic<long> sum{0};
    std::atomic<int> count{0};
    {
      std::vector<std::jthread> consumers;
      for (int c = 0; c < 3; ++c)
        consumers.emplace_back([&] {
          while (auto v = ch.recv()) {
            sum += *v;
            ++count;
          }
        });
      {
        std::vector<std::jthread> producers;
        for (int p = 0; p < kProducers; ++p)
          producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(ch.send(p * kPerProducer + i));
          });
      }
      // The producers are joined by now, so closing only lets the consumers drain the rest and
      // leave their loops.
      ch.close();
    }
    const int n = kProducers * kPerProducer;
    EXPECT_EQ(count, n) << "capacity " << cap;
    // The values 0 to 7999, each taken once, sum to 7999*8000/2 = 31,996,000; with the count
    // matching, a lost value and a duplicate would have to cancel exactly.
    EXPECT_EQ(sum, static_cast<long>(n) * (n - 1) / 2) << "capacity " << cap;
  }
}

TEST(Chan, MoveOnlyValues) {
  Chan<std::unique_ptr<int>> ch(1);
  ch.send(std::make_unique<int>(3));
  auto v = ch.recv();
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(**v, 3);
}

}  // namespace
}  // namespace kelp
