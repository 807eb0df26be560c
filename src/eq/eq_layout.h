/*
 * Fixed offsets of each block in the EQ image, with compile-time checks that the blocks tile the
 * 3114 bytes in order without gap or overlap: biquads, delays, limiters, channel gains, main gain,
 * mixer, source.
 */
#pragma once

#include <cstdint>

// Byte layout of the amplifier's EQ image (offsets in its tuning memory), twelve channels.
namespace kelp::eq::layout {

inline constexpr std::uint32_t kChannels = 12;

inline constexpr std::uint32_t kBiquadBase = 0;
inline constexpr std::uint32_t kBiquadSize = 6;
inline constexpr std::uint32_t kBiquadsPerChannel = 39;
inline constexpr std::uint32_t kBiquadChannelSize = kBiquadSize * kBiquadsPerChannel;  // 234

inline constexpr std::uint32_t kDelayBase = 2808;
inline constexpr std::uint32_t kDelaySize = 2;

inline constexpr std::uint32_t kLimiterBase = 2832;
inline constexpr std::uint32_t kLimiterSize = 4;

inline constexpr std::uint32_t kGainBase = 2880;
inline constexpr std::uint32_t kGainSize = 3;

// The main gain sits where a thirteenth channel gain would be.
inline constexpr std::uint32_t kMainGainAddress = 2916;
// The JSON channel number that selects the main gain entry.
inline constexpr std::int64_t kMainGainChannel = 256;

inline constexpr std::uint32_t kMixerBase = 2919;
inline constexpr std::uint32_t kMixerInputs = 16;  // bytes of one row
inline constexpr std::uint32_t kMixerRows = 12;
inline constexpr std::uint32_t kMixerSize = kMixerInputs * kMixerRows;  // 192

inline constexpr std::uint32_t kSourceBase = 3111;
inline constexpr std::uint32_t kSourceSize = 3;

inline constexpr std::uint32_t kImageSize = 3114;

// Each assert ties a block's end to the next base, e.g. 0 + 12*234 = 2808. Resizing a block
// without moving the later bases stops the build.
static_assert(kBiquadBase + kChannels * kBiquadChannelSize == kDelayBase);
static_assert(kDelayBase + kChannels * kDelaySize == kLimiterBase);
static_assert(kLimiterBase + kChannels * kLimiterSize == kGainBase);
static_assert(kGainBase + kChannels * kGainSize == kMainGainAddress);
static_assert(kMainGainAddress + kGainSize == kMixerBase);
static_assert(kMixerBase + kMixerSize == kSourceBase);
static_assert(kSourceBase + kSourceSize == kImageSize);

}  // namespace kelp::eq::layout
