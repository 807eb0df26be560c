/*
 * Tests the EQ number conversions. FixedCode is checked on exact, inexact, single-precision and
 * out-of-range values, and then swept over whole code ranges. TruncInt32 is checked on negative,
 * NaN and oversized input, and TenthsText on signs and int32 limits.
 */
#include "eq/eq_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelp::eq {
namespace {

TEST(EqValues, FixedCodeTruncatesButKeepsWholeCodes) {
  struct Case {
    double value, scale;
    std::int32_t code;
  } cases[] = {
      {-3.5, 10, -35},
      {0.707, 100, 70},
      {0.709, 100, 70},
      {-0.35, 10, -3},
      {0.29, 100, 29},
      {1.13, 100, 113},
      {8.12, 100, 812},
      {-12, 10, -120},
      {0.7099999785423279, 100, 71},
      {0.699999988079071, 10, 7},
      {-12.100000381469727, 10, -121},
      {1e300, 10, std::numeric_limits<std::int32_t>::max()},
      {-1e300, 10, std::numeric_limits<std::int32_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(FixedCode(c.value, c.scale), c.code) << c.value;
}

TEST(EqValues, EveryCodeWrittenAsDecimalOrAsDecodedFloatKeepsItsCode) {
  // Codes 0..1023 are written as code/100 both in double and in float, and each must come back
  // unchanged: 0.71f is 0.7099999785…, which only the tolerance keeps at 71.
  for (int code = 0; code < 1024; ++code) {
    ASSERT_EQ(FixedCode(code / 100.0, 100), code);
    ASSERT_EQ(FixedCode(static_cast<float>(code) / 100.0f, 100), code);
  }
  // Negative tenths truncate toward zero, so without the tolerance -0.7f × 10 = -6.99999988 would
  // become -6 instead of -7.
  for (int tenths = -128; tenths < 128; ++tenths) {
    ASSERT_EQ(FixedCode(tenths / 10.0, 10), tenths);
    ASSERT_EQ(FixedCode(static_cast<float>(tenths) / 10.0f, 10), tenths);
  }
}

TEST(EqValues, TruncInt32) {
  EXPECT_EQ(TruncInt32(-2.9), -2);
  EXPECT_EQ(TruncInt32(std::nan("")), 0);
  // 3e9 is above 2147483647, so the result saturates instead of wrapping.
  EXPECT_EQ(TruncInt32(3e9), std::numeric_limits<std::int32_t>::max());
}

TEST(EqValues, TenthsTextHasOneDecimal) {
  struct Case {
    std::int32_t tenths;
    const char* text;
  } cases[] = {{-35, "-3.5"},       {5, "0.5"},
               {-5, "-0.5"},        {0, "0.0"},
               {120, "12.0"},       {32767, "3276.7"},
               {-32768, "-3276.8"}, {std::numeric_limits<std::int32_t>::min(), "-214748364.8"}};
  // The last case is the int32 minimum, whose magnitude does not fit in 32 bits.
  for (const auto& c : cases) EXPECT_EQ(TenthsText(c.tenths), c.text);
}

}  // namespace
}  // namespace kelp::eq
