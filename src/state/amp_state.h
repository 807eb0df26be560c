#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelp::state {

// What the server knows about the amplifier, as plain values. Filled by the changes that
// pass through the server (see state_sink.h); nothing reads the amplifier to fill it.

inline constexpr int kChannels = 12;
inline constexpr int kBiquadSlots = 39;  // per channel in the EQ image; tuning calls reach 0..37
inline constexpr int kPresetFirst = 1;
inline constexpr int kPresetSlots = 6;

// Whether a value is known and whether it has reached the amplifier.
enum class ValueState : std::uint8_t {
  kUnknown = 0,  // never set nor read back since the link opened
  kPending = 1,  // accepted, not answered yet
  kSent = 2,     // answered with result 0, or read back from the amplifier
  kFailed = 3,   // refused, or the exchange failed
};

struct LinkState {
  bool open = false;
  std::string port;
  std::string identity;
  std::int64_t sinceMs = 0;
  std::string closeReason;
  int watchdogMisses = 0;
  bool keepLink = false;
  std::string keepLinkState;
};

struct DeviceInfo {
  bool known = false;
  std::string name, swVersion, hwVersion;
  std::int64_t swCrc = 0;
};

struct GainState {
  ValueState state = ValueState::kUnknown;
  float gain = 0;
  bool mute = false, invert = false;
};

struct MixerState {
  ValueState state = ValueState::kUnknown;
  std::vector<float> input;
};

struct DelayState {
  ValueState state = ValueState::kUnknown;
  bool bypass = false;
  std::int32_t sample = 0;
};

struct LimiterState {
  ValueState state = ValueState::kUnknown;
  float gain = 0, threshold = 0, attack = 0, release = 0;
};

struct BiquadState {
  ValueState state = ValueState::kUnknown;
  std::int32_t frequency = 0;
  float gain = 0, quality = 0;
  std::int32_t type = 0;
};

struct ChannelState {
  explicit ChannelState(int ch = 0) : channel(ch) {}

  int channel;
  GainState gain;
  MixerState mixer;
  DelayState delay;
  LimiterState limiter;
  std::vector<BiquadState> biquads = std::vector<BiquadState>(kBiquadSlots);

  // Every value unknown again (closed link, preset call, failed EQ write, update).
  void Forget() { *this = ChannelState(channel); }
};

struct PresetSlot {
  int preset = 0;
  bool known = false, valid = false;
  std::string name;
  std::int64_t crc = 0;
};

struct UpdateJob {
  int state = 0;
  int progress = 0;
  std::string error;
};

struct ClipperState {
  bool known = false;
  std::int64_t cliper = 0;
};

struct AmpState {
  std::string serverVersion;
  std::int64_t startTimeMs = 0;
  LinkState link;
  DeviceInfo device;
  std::vector<ChannelState> channels;
  std::vector<PresetSlot> presets;
  UpdateJob update;
  ClipperState clipper;

  AmpState();
  void ForgetChannels();
};

}  // namespace kelp::state
