#include "core/float_row.h"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace kelp {
namespace {

// The row's text is fmt's own for every kind of value, on both sides of the short cut.
TEST(FloatRowTest, WritesWhatFmtJoinWrites) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> values{0.0f,       -0.0f,      1.0f,
                                  -1.0f,      15.0f,      0.5f,
                                  -2.25f,     1e-5f,      123456.75f,
                                  1e7f,       16777215.f, -16777215.f,
                                  16777216.f, 3e7f,       1e15f,
                                  1e16f,      3.4e38f,    1e-45f,
                                  inf,        -inf,       std::numeric_limits<float>::quiet_NaN()};
  for (float v : values) {
    const float one[] = {v};
    EXPECT_EQ(fmt::format("{}", FloatRow{one}), fmt::format("{}", v)) << "value " << v;
  }
  EXPECT_EQ(fmt::format("[{}]", FloatRow{values}), fmt::format("[{}]", fmt::join(values, " ")));
  EXPECT_EQ(fmt::format("[{}]", FloatRow{}), "[]");
}

}  // namespace
}  // namespace kelp
