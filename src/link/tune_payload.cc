/*
 * Turns tuning records into the byte payloads of parameter writes, and packs single biquads into
 * the compact block format. Each record payload is its integer fields, in declaration order, run
 * through Int32sLE. The truncation helpers turn floats into int32 without undefined conversions,
 * and Biquad2Bytes uses them.
 */
#include "link/tune_payload.h"

#include <cmath>
#include <limits>

namespace kelp::link {

Bytes Int32sLE(std::initializer_list<std::int32_t> values) {
  Bytes out;
  out.reserve(values.size() * 4);
  for (std::int32_t v : values) {
    // Casting to unsigned keeps the two's-complement bits, so -2 becomes the bytes FE FF FF FF and
    // 1 becomes 01 00 00 00.
    const auto u = static_cast<std::uint32_t>(v);
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(static_cast<std::uint8_t>(u >> shift));
  }
  return out;
}

Bytes MixerPayload(const Tuning_Mixer& m) {
  Bytes out;
  // An empty mixer gives an empty payload.
  out.reserve(m.Input.size() * 4);
  for (std::int32_t v : m.Input) {
    Bytes one = Int32sLE({v});
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

Bytes BiquadPayload(const Tuning_Biquad& b) {
  return Int32sLE({b.Ibiquad, b.Frequency, b.Quality, b.Gain, b.Type, b.Bypass});
}
Bytes DelayPayload(const Tuning_Delay& d) { return Int32sLE({d.Sample, d.Bypass}); }
Bytes GainPayload(const Tuning_Gain& g) { return Int32sLE({g.Gain, g.Mute, g.Invert}); }
Bytes LimiterPayload(const Tuning_Limiter& l) {
  return Int32sLE({l.Gain, l.Threshold, l.Attacktime, l.Releasetime});
}

std::int32_t TruncToInt32(double v) {
  // NaN fails every comparison, so it has to be caught before the range checks or it would reach
  // the cast.
  if (std::isnan(v)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  if (v <= lo) return std::numeric_limits<std::int32_t>::min();
  if (v >= hi) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

std::int32_t DoubleTrunc(float v) {
  const float twice = v + v;
  return TruncToInt32(twice);
}

Bytes Biquad2Bytes(std::int32_t frequency, float quality, std::int32_t type, float gain) {
  const float q100 = 100.0f * quality;
  const std::int32_t q = TruncToInt32(q100);
  float g = gain;
  // Clamping comes first and NaN passes both comparisons untouched, so the later check turns it
  // into 0, which gives the gain byte 24.
  if (g > 12) g = 12;
  if (g < -12) g = -12;
  if (std::isnan(g)) g = 0;
  const std::int32_t gb = TruncToInt32((g + 12) * 2);
  // Example: frequency 1000, quality 1.5, type 11 and gain -3.5 give q 150 and the bytes 3, 232,
  // 37, 139 (150's low bits 2 shifted to 128, plus 11) and 17.
  return {
      static_cast<std::uint8_t>(frequency >> 8),
      static_cast<std::uint8_t>(frequency),
      static_cast<std::uint8_t>(q >> 2),
      static_cast<std::uint8_t>(((q & 0x3) << 6) | (type & 0x3F)),
      static_cast<std::uint8_t>(gb),
  };
}

}  // namespace kelp::link
