/*
 * Builds the factory EQ image in a zeroed buffer, filling per channel its biquads, a limiter entry
 * and one mixer cell.
 */
#include "default_eq_image.h"

namespace kelp::ampsim {

namespace {
// Block bases of the tuning memory.
constexpr std::size_t kBiquadsPerChannel = 39;
constexpr std::size_t kBiquadSize = 6;
constexpr std::size_t kLimiterBase = 2832;
constexpr std::size_t kMixerBase = 2919;
constexpr std::size_t kMixerInputs = 16;
}  // namespace

Bytes DefaultEqImage() {
  Bytes img(kEqImageSize, 0);
  constexpr int kFrequency = 1000;
  constexpr int kQualityCode = 70;  // Q 0.707 in hundredths
  for (std::size_t ch = 0; ch < kChannelCount; ++ch) {
    for (std::size_t b = 0; b < kBiquadsPerChannel; ++b) {
      std::uint8_t* e = &img[(ch * kBiquadsPerChannel + b) * kBiquadSize];
      // The frequency is stored big-endian, so 1000 gives 0x03, 0xE8.
      e[0] = kFrequency >> 8;
      e[1] = kFrequency & 0xFF;
      // The Q code straddles two bytes: 70 >> 2 = 17 goes in byte 2, and 70 & 3 = 2 shifted left
      // by 6 gives 0x80 at the top of byte 3.
      e[2] = kQualityCode >> 2;
      e[3] = (kQualityCode & 3) << 6;  // filter type 0
      e[4] = 120;                      // 0 dB
      e[5] = 0x80 | (2 << 3);          // bypassed, order 2, shape 0
    }
    std::uint8_t* lim = &img[kLimiterBase + ch * 4];
    lim[2] = 10;  // attack
    lim[3] = 10;  // release 100
    img[kMixerBase + ch * kMixerInputs + ch] = 1;
  }
  return img;
}

}  // namespace kelp::ampsim
