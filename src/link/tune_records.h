#pragma once

#include <cstdint>
#include <vector>

namespace kelp::link {

// The tuning cache's records: the latest value of each parameter as the amplifier takes
// it (signed 32-bit integers), with an update flag (1 = changed, not yet sent).
// The names are the amplifier's own, irregular spellings included.

struct Tuning_Biquad {
  std::int32_t Ibiquad = 0, Frequency = 0, Quality = 0, Gain = 0, Type = 0, Bypass = 0;
};

struct Tuning_Biqaud_U {
  std::int32_t Update = 0;
  std::int32_t Channel = 0;
  std::int32_t Ibiquad = 0;
  Tuning_Biquad Biquad;
};

struct Tuning_Biqauds_U {
  std::int32_t Update = 0;  // raised whenever any of its slots changes
  std::int32_t Channel = 0;
  std::vector<Tuning_Biqaud_U> Biquads;
};

struct Tuning_Mixer {
  std::vector<std::int32_t> Input;
};

struct Tuning_Mixer_U {
  std::int32_t Update = 0;
  std::int32_t Channel = 0;
  Tuning_Mixer Mixer;
};

struct Tuning_Delay {
  std::int32_t Sample = 0, Bypass = 0;
};

struct Tuning_Delay_U {
  std::int32_t Update = 0;
  std::int32_t Channel = 0;
  Tuning_Delay Delay;
};

struct Tuning_Gain {
  std::int32_t Gain = 0, Mute = 0, Invert = 0;
};

struct Tuning_Gain_U {
  std::int32_t Update = 0;
  std::int32_t Channel = 0;  // 256 for the main gain
  Tuning_Gain Gain;
};

struct Tuning_Limiter {
  std::int32_t Gain = 0, Threshold = 0, Attacktime = 0, Releasetime = 0;
};

struct Tuning_Limiter_U {
  std::int32_t Update = 0;
  std::int32_t Channel = 0;
  Tuning_Limiter Limiter;
};

struct Tuning_EQ {
  std::vector<Tuning_Mixer_U> Mixer;
  std::vector<Tuning_Biqauds_U> Biquads;
  std::vector<Tuning_Delay_U> Delay;
  std::vector<Tuning_Gain_U> Gain;
  Tuning_Gain_U MainGain;
  std::vector<Tuning_Limiter_U> Limiter;
};

}  // namespace kelp::link
