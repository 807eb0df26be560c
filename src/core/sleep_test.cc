#include "core/sleep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace kelp {
namespace {

using namespace std::chrono_literals;

TEST(SleepFor, FullTimeWithoutStop) {
  std::stop_source stop;
  EXPECT_TRUE(SleepFor(stop.get_token(), 1ms));
  EXPECT_TRUE(SleepFor(std::stop_token{}, 1ms));  // no stop state: a plain sleep
}

TEST(SleepFor, AlreadyStoppedReturnsAtOnce) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(SleepFor(stop.get_token(), 24h));
}

// A stop from another thread ends a sleep far longer than the test's time-out.
TEST(SleepFor, StopRequestEndsTheSleep) {
  std::stop_source stop;
  bool slept = true;
  std::jthread sleeper([&] { slept = SleepFor(stop.get_token(), 24h); });
  stop.request_stop();
  sleeper.join();
  EXPECT_FALSE(slept);
}

// A waiter for a held lock sleeps until the holder unlocks, then holds it itself.
TEST(StoppableMutex, WaiterTakesTheLockWhenFreed) {
  StoppableMutex mu;
  std::stop_source stop;
  mu.lock();
  std::atomic<bool> took{false};
  std::jthread waiter([&] {
    took = mu.lock(stop.get_token());
    if (took) mu.unlock();
  });
  EXPECT_FALSE(mu.try_lock());
  mu.unlock();
  waiter.join();
  EXPECT_TRUE(took);
  EXPECT_TRUE(mu.try_lock());  // the waiter unlocked it again
  mu.unlock();
}

// A stop request ends the wait for a lock that stays held, without taking it.
TEST(StoppableMutex, StopEndsTheWaitWithoutTheLock) {
  StoppableMutex mu;
  std::lock_guard held(mu);
  std::stop_source stop;
  bool took = true;
  std::jthread waiter([&] { took = mu.lock(stop.get_token()); });
  stop.request_stop();
  waiter.join();
  EXPECT_FALSE(took);
  EXPECT_FALSE(mu.try_lock());  // still the holder's
}

// Of two waiters, one that gives up leaves the lock to the other.
TEST(StoppableMutex, GivingUpLeavesTheLockToOthers) {
  StoppableMutex mu;
  mu.lock();
  std::stop_source quitter, stayer;
  bool quitterTook = true, stayerTook = false;
  std::jthread a([&] { quitterTook = mu.lock(quitter.get_token()); });
  std::jthread b([&] {
    stayerTook = mu.lock(stayer.get_token());
    if (stayerTook) mu.unlock();
  });
  quitter.request_stop();
  a.join();
  mu.unlock();
  b.join();
  EXPECT_FALSE(quitterTook);
  EXPECT_TRUE(stayerTook);
}

}  // namespace
}  // namespace kelp
