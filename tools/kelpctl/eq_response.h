#pragma once

// The magnitude response of the amplifier's filter stages, as a user looks at it: each
// stage is the digital filter its read-back fields describe, evaluated on the unit circle
// at a sample rate. Second-order shapes are the Audio EQ Cookbook biquads; first-order
// shapes are the bilinear transforms (pre-warped at the corner) of their analog
// prototypes, with shelves that reach half their gain in dB at the corner, as the
// second-order shelves do.

#include <optional>
#include <string_view>
#include <vector>

namespace kelp::kelpctl {

enum class Shape {
  kLowPass1,
  kLowPass2,
  kHighPass1,
  kHighPass2,
  kAllPass1,
  kAllPass2,
  kBandPass2,  // 0 dB at the centre
  kPeaking,
  kLowShelf1,
  kLowShelf2,
  kHighShelf1,
  kHighShelf2,
};

struct ShapeInfo {
  int type;               // the stage's "type" field (the amplifier's filter type number)
  std::string_view name;  // the type's name, e.g. "EQUALIZER"
  Shape shape;
  int order;  // 1 or 2
};

// The shape a stage's "type" field stands for; nullopt for types that pass the signal
// unchanged or that the amplifier does not define (0 INVALID, 1 BYPASS, 8, 10, 16-63).
std::optional<ShapeInfo> ShapeOfType(int type);

struct Stage {
  Shape shape = Shape::kPeaking;
  double frequency = 1000;  // Hz: corner, centre or shelf midpoint
  double gainDb = 0;        // peaking and shelves only
  double quality = 0.7071;  // second-order shapes only
};

// |H| in dB of one stage at `f` Hz, sampled at `rate` Hz. The stage's frequency must lie
// between 0 and rate / 2 (exclusive).
double MagnitudeDb(const Stage& s, double f, double rate);

// `count` frequencies from `from` to `to` Hz spaced evenly on a log axis.
std::vector<double> LogFrequencies(double from, double to, int count);

}  // namespace kelp::kelpctl
