/*
 * Turns the range table into checks and refusal texts for kelpctl: Contains tests inclusive
 * bounds, Check and the Check* helpers return nullopt for an accepted value or an OutOfRange
 * message, and QualityForCode picks the float a Q code must be sent as.
 */
#include "amp_ranges.h"

#include <fmt/format.h>

#include <cmath>

#include "kelp.pb.h"

namespace kelp::kelpctl::amp {
namespace {

std::string Limit(const Range& r, double v, bool signedMax) {
  // kFilterGain prints as -12..+12 and kQuality as 0.01..10.23; the plus sign appears only when
  // the range's min is negative.
  return fmt::format("{}{:.{}f}", signedMax && v > 0 ? "+" : "", v, r.decimals);
}

std::string WithUnit(std::string text, std::string_view unit) {
  return unit.empty() ? text : text + " " + std::string(unit);
}

}  // namespace

bool Contains(const Range& r, double value) { return value >= r.min && value <= r.max; }

float QualityForCode(int code) {
  float q = static_cast<float>(code) / 100.0f;
  while (static_cast<int>(100.0f * q) < code) q = std::nextafter(q, 1e9f);
  return q;
}

std::string OutOfRange(const Range& r, double value, std::string_view name) {
  const std::string_view shown = name.empty() ? r.name : name;
  // For kFrequency and 70000 this gives "frequency 70000 Hz is outside the amplifier's 1..65535
  // Hz".
  return fmt::format("{} {} is outside the amplifier's {}", shown,
                     WithUnit(fmt::format("{}", value), r.unit),
                     WithUnit(Limit(r, r.min, false) + ".." + Limit(r, r.max, r.min < 0), r.unit));
}

std::optional<std::string> Check(const Range& r, double value, std::string_view name) {
  if (Contains(r, value)) return std::nullopt;
  return OutOfRange(r, value, name);
}

std::optional<std::string> CheckGainChannel(int channel) {
  if (channel == kMainGainChannel || Contains(kChannel, channel)) return std::nullopt;
  return OutOfRange(kChannel, channel) + " (or 256, the main gain)";
}

std::optional<std::string> CheckFilterType(int type) {
  // INVALID is a defined enum value but is refused, and left out of the listed names as well.
  if (type != AmpBiquad::INVALID && AmpBiquad::BiquadType_IsValid(type)) return std::nullopt;
  std::string names;
  for (int t = AmpBiquad::BiquadType_MIN; t <= AmpBiquad::BiquadType_MAX; ++t) {
    if (t == AmpBiquad::INVALID || !AmpBiquad::BiquadType_IsValid(t)) continue;
    names += fmt::format("{}{} ({})", names.empty() ? "" : ", ",
                         AmpBiquad::BiquadType_Name(static_cast<AmpBiquad::BiquadType>(t)), t);
  }
  return fmt::format("filter type {} is not one of the amplifier's: {}", type, names);
}

}  // namespace kelp::kelpctl::amp
