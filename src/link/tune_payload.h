#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/bytes.h"
#include "link/tune_records.h"

namespace kelp::link {

// Parameter-write payloads: the record's integers, 4 bytes little-endian each.
// Pure functions.

// Module numbers of the amplifier's parameter write.
inline constexpr std::int32_t kModuleMixer = 1;
inline constexpr std::int32_t kModuleBiquad = 2;
inline constexpr std::int32_t kModuleDelay = 4;
inline constexpr std::int32_t kModuleGain = 6;
inline constexpr std::int32_t kModuleMainGain = 7;
inline constexpr std::int32_t kModuleLimiter = 8;
inline constexpr std::int32_t kModuleBiquadBlock = 12;
inline constexpr std::int32_t kMainGainChannel = 256;

Bytes Int32sLE(std::initializer_list<std::int32_t> values);
Bytes MixerPayload(const Tuning_Mixer& m);
Bytes BiquadPayload(const Tuning_Biquad& b);
Bytes DelayPayload(const Tuning_Delay& d);
Bytes GainPayload(const Tuning_Gain& g);
Bytes LimiterPayload(const Tuning_Limiter& l);

// float -> int32 toward zero. NaN gives 0 and values beyond the int32 range saturate,
// where a plain conversion would be undefined.
std::int32_t TruncToInt32(double v);

// 2 * v added in single precision, then truncated toward zero.
std::int32_t DoubleTrunc(float v);

// The packed 5-byte biquad of a block write: frequency (16 bits, big-endian), q = 100 *
// quality truncated (10 bits) with the filter type (6 bits), and the gain limited to
// -12..+12 as (g + 12) * 2.
Bytes Biquad2Bytes(std::int32_t frequency, float quality, std::int32_t type, float gain);

}  // namespace kelp::link
