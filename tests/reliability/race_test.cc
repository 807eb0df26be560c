// SerialOpen and SerialClose cycles race tuning and command-channel calls from several
// threads. Afterwards the link always opens again, exchanges are matched, and a tuning
// value answered "okay" on the open link reaches the device.

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "reliability_fixture.h"

namespace kelp::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST_F(ReliabilityTest, OpenCloseCyclesRacingTuningCalls) {
  Start();
  constexpr int kCycles = 15, kOpeners = 2, kCallers = 4;
  std::atomic<int> openers{kOpeners}, calls{0}, okay{0};
  const auto start = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kOpeners; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kCycles; ++i) {
          Open();
          Close();
        }
        --openers;
      });
    }
    for (int t = 0; t < kCallers; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; openers.load() > 0; ++i) {
          if (i % 2 == 0) {
            if (Mixer(t, {static_cast<float>(i % 50)}).status() == "okay") ++okay;
          } else {
            (void)Read(Frame(6));
          }
          ++calls;
        }
      });
    }
  }
  Figure(std::to_string(kOpeners * kCycles) + " open/close cycles against " +
         std::to_string(kCallers) + " calling threads: " + std::to_string(calls.load()) +
         " calls (" + std::to_string(okay.load()) + " tuning calls answered okay) in " +
         std::to_string(MsSince(start)) + " ms");

  const SerialStatus st = Open();
  ASSERT_TRUE(st.status()) << st.error() << Server().Stdout();
  ASSERT_TRUE(Sim().Control("cliper 3"));
  EXPECT_EQ(nlohmann::json::parse(Read(Frame(6)), nullptr, false).value("cliper", -1), 3);

  // A value answered "okay" on the open link reaches the device.
  EXPECT_EQ(Mixer(5, {42}).status(), "okay");
  const auto deadline = Clock::now() + 10s;
  bool arrived = false;
  while (!arrived && Clock::now() < deadline) {
    for (const auto& r : Sim().Requests()) {
      const auto data = r.ByteString("data");
      if (r.Ogi() == std::tuple{2, 65, 0} && r.Int("md") == 1 && r.Int("ch") == 5 && data &&
          !data->empty() && (*data)[0] == 42)
        arrived = true;
    }
    if (!arrived) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(arrived);
}

}  // namespace
}  // namespace kelp::testing
