#include "platform/interrupt_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace kelp::platform {
namespace {

// Waits on a thread of its own, as the signal task does; the signals are blocked first,
// as main blocks them before any thread starts.
class Waiter {
 public:
  Waiter()
      : thread([this](std::stop_token st) {
          BlockInterrupt();
          got = WaitInterrupt(st);
        }) {}
  int Result() {
    thread.join();
    return got;
  }
  void Stop() { thread.request_stop(); }

 private:
  int got = -1;
  std::jthread thread;
};

class InterruptSignal : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { BlockInterrupt(); }
};

// A signal sent to the process (not to the waiting thread) ends the wait with its number,
// whether it came before the wait began or during it.
TEST_P(InterruptSignal, ProcessSignalEndsTheWait) {
  ASSERT_EQ(::kill(::getpid(), GetParam()), 0);  // pending before anyone waits
  Waiter early;
  EXPECT_EQ(early.Result(), GetParam());

  Waiter late;
  ASSERT_EQ(::kill(::getpid(), GetParam()), 0);
  EXPECT_EQ(late.Result(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptSignal, ::testing::Values(SIGINT, SIGTERM));

// A stop request ends the wait with 0 and leaves no signal behind: the next wait sees
// only the next real signal.
TEST(WaitInterrupt, StopEndsTheWaitAndLeavesNothingPending) {
  BlockInterrupt();
  Waiter stopped;
  stopped.Stop();
  EXPECT_EQ(stopped.Result(), 0);

  std::stop_source already;
  already.request_stop();
  EXPECT_EQ(WaitInterrupt(already.get_token()), 0);

  Waiter next;
  ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
  EXPECT_EQ(next.Result(), SIGINT);
  sigset_t pending;
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_FALSE(sigismember(&pending, SIGTERM));
  EXPECT_FALSE(sigismember(&pending, SIGINT));
}

}  // namespace
}  // namespace kelp::platform
