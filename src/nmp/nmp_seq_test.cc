/*
 * Checks the process-wide sequence counter: successive calls step by one and wrap through all 256
 * values, and concurrent callers never receive the same number.
 */
#include "nmp/nmp_seq.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace kelp::nmp {
namespace {

TEST(NextNmpSeq, CyclesThroughEveryValue) {
  const std::uint8_t first = NextNmpSeq();
  std::set<int> seen{first};
  for (int i = 1; i < 256; ++i) {
    const std::uint8_t s = NextNmpSeq();
    // The cast wraps the expected value the way the counter wraps; for example, first 250 plus 10
    // gives 4.
    EXPECT_EQ(s, static_cast<std::uint8_t>(first + i));
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_EQ(NextNmpSeq(), first);
}

TEST(NextNmpSeq, ConcurrentCallersGetDistinctNumbers) {
  std::vector<std::vector<std::uint8_t>> got(4);
  {
    std::vector<std::jthread> threads;
    for (auto& g : got) {
      threads.emplace_back([&g] {
        for (int i = 0; i < 64; ++i) g.push_back(NextNmpSeq());
      });
    }
  }
  std::set<int> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  // Four threads making 64 calls each is 256 calls in all, so 256 distinct values means no
  // duplicates.
  EXPECT_EQ(all.size(), 256u);
}

}  // namespace
}  // namespace kelp::nmp
