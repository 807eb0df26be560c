/*
 * Converts doubles to 32-bit integer codes and tenths to text for the EQ encoders and decoders.
 * TruncInt32 saturates out-of-range input and maps NaN to 0. FixedCode scales its input, snaps a
 * product lying just short of a whole step to that step, and passes the result through TruncInt32,
 * so overflow saturates as well.
 */
#include "eq/eq_values.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace kelp::eq {

std::int32_t TruncInt32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::int32_t FixedCode(double value, double scale) {
  constexpr double kTolerance = 1e-3;
  const double product = value * scale;
  const double nearest = std::round(product);
  // Only a near miss snaps: 0.709 × 100 is 70.9, which lies 0.1 from 71, so it truncates to 70.
  if (std::abs(product - nearest) < kTolerance) return TruncInt32(nearest);
  return TruncInt32(product);
}

std::string TenthsText(std::int32_t tenths) {
  // Widening to 64 bits lets the int32 minimum be negated, so -2147483648 has the magnitude
  // 2147483648 and gives "-214748364.8".
  const std::int64_t v = tenths;
  const std::int64_t mag = v < 0 ? -v : v;
  return fmt::format("{}{}.{}", v < 0 ? "-" : "", mag / 10, mag % 10);
}

}  // namespace kelp::eq
