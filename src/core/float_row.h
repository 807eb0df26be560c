#pragma once

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <span>

namespace kelp {

// A row of floats that formats as fmt::join(values, " ") does, only faster: a whole
// number of magnitude below 2^24 (every one of them is exact in a float, and mixer
// weights mostly are whole) is written as the integer it is, which is the text fmt's
// shortest round-trip form gives it, without that form's digit search. Any other value
// (fractions, -0, larger magnitudes, infinities, NaN) goes to fmt as it is.
struct FloatRow {
  std::span<const float> values;
};

}  // namespace kelp

template <>
struct fmt::formatter<kelp::FloatRow> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }

  template <typename Context>
  auto format(const kelp::FloatRow& row, Context& ctx) const {
    auto out = ctx.out();
    bool first = true;
    for (const float v : row.values) {
      if (!first) *out++ = ' ';
      first = false;
      if (std::fabs(v) < 16777216.0f && v == std::trunc(v) && !(v == 0 && std::signbit(v))) {
        const fmt::format_int digits(static_cast<std::int32_t>(v));
        out = std::copy(digits.data(), digits.data() + digits.size(), out);
      } else {
        out = fmt::format_to(out, "{}", v);
      }
    }
    return out;
  }
};
