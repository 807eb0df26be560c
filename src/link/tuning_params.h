#pragma once

#include <cstdint>
#include <vector>

namespace kelp::link {

// Tuning values as the remote API hands them to the link. Plain values.

struct Biquad {
  std::int32_t Ibiquad = 0;
  std::int32_t Frequency = 0;
  float Gain = 0;
  float Quality = 0;
  std::int32_t Type = 0;  // filter type code; unknown codes are passed on unchanged
};

struct Biquads {
  std::int32_t Channel = 0;
  std::int32_t Len = 0;  // as the caller stated it; not necessarily Biquad.size()
  std::vector<::kelp::link::Biquad> Biquad;
};

struct Mixer {
  std::vector<float> Output;
};

struct Gain {
  float Gain = 0;
  bool Mute = false;
  bool Invert = false;
};

struct Limit {
  float Gain = 0;
  float Threshold = 0;
  float Attack = 0;
  float Release = 0;
};

struct Delay {
  bool Bypass = false;
  std::int32_t Sample = 0;
};

}  // namespace kelp::link
