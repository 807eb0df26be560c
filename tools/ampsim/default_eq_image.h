#pragma once

#include "core/bytes.h"

namespace kelp::ampsim {

// Output channels of the amplifier (0 to kChannelCount - 1).
inline constexpr int kChannelCount = 12;

// Size of the amplifier's EQ tuning memory in bytes.
inline constexpr std::size_t kEqImageSize = 3114;

// A plausible factory EQ image of kEqImageSize bytes: every biquad a bypassed
// 1 kHz filter with Q 0.707 and 0 dB, no delay, neutral limiters and gains, the
// mixer passing input n to output n, source selection 0.
Bytes DefaultEqImage();

}  // namespace kelp::ampsim
