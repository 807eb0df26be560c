#pragma once

// Reads the filter-settings text files that room-measurement and headphone-EQ programs
// export, e.g.
//
//   Preamp: -6.1 dB
//   Filter  1: ON  PK       Fc   100.0 Hz  Gain  -3.0 dB  Q  2.00
//   Filter  2: ON  LS 6dB   Fc    60.0 Hz  Gain   4.0 dB
//   Filter  3: OFF None
//   Filter: ON PK Fc 7738 Hz Gain -2.5 dB Q 3.79
//   Filter  4: ON  PK       Fc   250.0 Hz  Gain   1.0 dB  BW Oct 0.167
//
// and turns the active filters into biquads for one channel of the amplifier, in file
// order, one slot each. Pure: text in, biquads or the first error out; no I/O.
//
// "Filter:" without a number and "Preamp:" are Equalizer APO's; its other commands
// (Channel:, Include:, Device:, Copy:, GraphicEQ: ...) change routing or pull in other
// files, which one channel's biquads cannot express: they fail the file, each named by
// its line. Lines starting with # are comments; other text (headers, notes) is skipped.
//
// A bandwidth "BW Oct N" becomes Q = sqrt(2^N) / (2^N - 1), the analog relation between
// a peak's bandwidth in octaves and its quality.
//
// Filter types and the amplifier's filter types they become:
//
//   PK                    EQUALIZER    Fc, Gain, Q
//   LS, LS 12dB, LSC      LOWSHELV2    Fc, Gain, Q (0.707 when absent)
//   LS 6dB                LOWSHELV1    Fc, Gain
//   HS, HS 12dB, HSC      HIGHSHELV2   Fc, Gain, Q (0.707 when absent)
//   HS 6dB                HIGHSHELV1   Fc, Gain
//   LP / HP               LOWPASS2 / HIGHPASS2    Fc (Butterworth, Q 0.707)
//   LPQ / HPQ             LOWPASS2 / HIGHPASS2    Fc, Q
//   LP1 / HP1             LOWPASS1 / HIGHPASS1    Fc
//   AP                    ALLPASS2     Fc, Q (0.707 when absent)
//   BP                    BANDPASS2    Fc, Q
//   NO, NOTCH             none: the amplifier has no notch filter (reported)
//   None                  skipped, like OFF lines
//
// Values are rounded to the amplifier's steps (gain 0.5 dB, quality 0.01, whole hertz);
// values outside its ranges (amp_ranges.h) are reported, or with `clip` set gains and
// qualities are clamped into them and each clamp is listed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "amp_ranges.h"
#include "core/result.h"
#include "kelp.pb.h"

namespace kelp::kelpctl {

// Most biquad slots one channel holds.
inline constexpr int kMaxFilters = amp::kSlots;

struct ImportedBiquad {
  int line = 0;        // line number in the file, from 1
  std::string source;  // the file's type text, e.g. "PK" or "LS 6dB"
  AmpBiquad::BiquadType type = AmpBiquad::INVALID;
  int frequency = 0;            // Hz
  float gain = 0;               // dB, a multiple of 0.5
  float quality = 0;            // sent as is; the amplifier keeps trunc(quality * 100)
  double qualityShown = 0;      // the quality the amplifier keeps, for display
  double bandwidthOctaves = 0;  // "BW Oct N" as the file gave it; 0 when it gave Q
};

// The level the file puts before its filters (Equalizer APO adds up several lines).
struct ImportedPreamp {
  int line = 0;  // the first Preamp line
  double db = 0;
};

struct ImportOptions {
  bool clip = false;  // clamp gains and qualities into the amplifier's ranges
};

struct FilterFile {
  std::vector<ImportedBiquad> biquads;
  std::optional<ImportedPreamp> preamp;
  std::vector<std::string> clamped;  // "line N: Gain 14 dB clamped to 12 dB", file order
};

// Parses a whole file. Errors read "line N: ..." for a malformed or unsupported line; a
// file without any active filter is an error too.
Result<FilterFile> ParseFilterSettings(std::string_view text, const ImportOptions& options = {});

// The whole-dB channel gain that stands for a preamp: a channel gain keeps whole dB, and
// rounding down never lets the filters' boosts clip (-6.1 gives -7, 2.5 gives 2).
int PreampChannelGain(double db);

}  // namespace kelp::kelpctl
