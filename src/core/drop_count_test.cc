#include "core/drop_count.h"

#include <gtest/gtest.h>

#include "core/console.h"

namespace kelp {
namespace {

using namespace std::chrono_literals;

TEST(DropCount, SaysTheFirstDropAtOnceAndSumsTheRestPerInterval) {
  console::Capture out;
  DropCount drops("lost {} packets", 1000ms);
  const auto t0 = DropCount::Clock::now();
  drops.Drop(t0);
  for (int i = 1; i <= 5; ++i) drops.Drop(t0 + i * 100ms);  // within the interval: counted only
  drops.Drop(t0 + 1000ms);                                  // due: the five and this one
  drops.Drop(t0 + 1100ms);
  EXPECT_EQ(out.Text(), "lost 1 packets\nlost 6 packets\n");
  EXPECT_EQ(drops.Total(), 8u);
}

}  // namespace
}  // namespace kelp
