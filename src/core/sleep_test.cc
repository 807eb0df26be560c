#include "core/sleep.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kelp
