#pragma once

// What the amplifier can hold, one table for every tuning command and for the filter
// importer: kelpctl refuses a value outside these ranges before anything is sent, since
// the server answers "okay" to a channel or slot it then drops, and the amplifier cuts
// a value that does not fit its field to the field's low bits.
//
// The ranges come from the amplifier's tuning memory (its EQ image), where every value
// has a field of fixed width:
//
//   channels 0-11 (the main gain as channel 256), filter slots 0-37
//   filter frequency  16 bits, whole Hz            filter Q      10 bits of Q x 100
//   filter gain       -12..+12 dB (the block form of the filters holds no more)
//   channel gain      16 bits of dB x 10           delay         16 bits of samples
//   limiter           gain and threshold signed bytes, attack an unsigned byte,
//                     release in units of 10 in an unsigned byte
//   mixer             16 inputs per row, one signed byte per coefficient

#include <optional>
#include <string>
#include <string_view>

namespace kelp::kelpctl::amp {

inline constexpr int kChannels = 12;
inline constexpr int kSlots = 38;
inline constexpr int kMainGainChannel = 256;
inline constexpr int kMixerInputs = 16;

// One value's valid range, as messages name it.
struct Range {
  std::string_view name;  // e.g. "Q", "frequency"
  double min;
  double max;
  std::string_view unit;  // "" when the value has none
  int decimals;           // digits after the point of the limits as written
};

inline constexpr Range kChannel{"channel", 0, kChannels - 1, "", 0};
inline constexpr Range kSlot{"slot", 0, kSlots - 1, "", 0};
inline constexpr Range kFrequency{"frequency", 1, 65535, "Hz", 0};
inline constexpr Range kQuality{"Q", 0.01, 10.23, "", 2};
inline constexpr Range kFilterGain{"gain", -12, 12, "dB", 0};
inline constexpr Range kChannelGain{"gain", -3276, 3276, "dB", 0};
inline constexpr Range kDelay{"delay", 0, 65535, "samples", 0};
inline constexpr Range kLimiterGain{"gain", -128, 127, "", 0};
inline constexpr Range kLimiterThreshold{"threshold", -128, 127, "", 0};
inline constexpr Range kLimiterAttack{"attack", 0, 255, "", 0};
inline constexpr Range kLimiterRelease{"release", 0, 2550, "", 0};
inline constexpr Range kMixerValue{"mixer value", -128, 127, "", 0};

bool Contains(const Range& r, double value);

// The float a client sends for a quality code (Q x 100): the amplifier keeps
// trunc(100 * q) computed in single precision, which must give the code exactly.
float QualityForCode(int code);

// "<name> <value> <unit> is outside the amplifier's <min>..<max> <unit>"; `name`
// replaces the range's own name where the caller's input calls the value otherwise.
std::string OutOfRange(const Range& r, double value, std::string_view name = {});

// The same text for a value outside `r`, or nullopt for one inside it.
std::optional<std::string> Check(const Range& r, double value, std::string_view name = {});

// A channel of the channel gain: 0-11, or 256 for the main gain.
std::optional<std::string> CheckGainChannel(int channel);

// A number of AmpBiquad.BiquadType other than INVALID; the text lists the names.
std::optional<std::string> CheckFilterType(int type);

}  // namespace kelp::kelpctl::amp
