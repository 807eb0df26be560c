#include "eq_response.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace kelp::kelpctl {
namespace {

// From the read-back fields to a shape, in one place. A stage's "type" is the amplifier's
// filter type number (the same numbers AmpBiquadSet takes), and it alone fixes both the
// curve and the order: its "order" field repeats the order, and "filterType" (three bits)
// is bookkeeping of the amplifier that changes no curve. A stage with "bBypass" set is not
// drawn; neither is a type missing from this table.
constexpr ShapeInfo kShapes[] = {
    {2, "LOWPASS1", Shape::kLowPass1, 1},      {3, "LOWPASS2", Shape::kLowPass2, 2},
    {4, "HIGHPASS1", Shape::kHighPass1, 1},    {5, "HIGHPASS2", Shape::kHighPass2, 2},
    {6, "ALLPASS1", Shape::kAllPass1, 1},      {7, "ALLPASS2", Shape::kAllPass2, 2},
    {9, "BANDPASS2", Shape::kBandPass2, 2},    {11, "EQUALIZER", Shape::kPeaking, 2},
    {12, "LOWSHELV1", Shape::kLowShelf1, 1},   {13, "LOWSHELV2", Shape::kLowShelf2, 2},
    {14, "HIGHSHELV1", Shape::kHighShelf1, 1}, {15, "HIGHSHELV2", Shape::kHighShelf2, 2},
};

struct Coefficients {
  double b0, b1, b2, a0, a1, a2;
};

Coefficients SecondOrder(const Stage& s, double w0) {
  const double A = std::pow(10.0, s.gainDb / 40);
  const double c = std::cos(w0);
  const double alpha = std::sin(w0) / (2 * s.quality);
  const double sa = 2 * std::sqrt(A) * alpha;
  switch (s.shape) {
    case Shape::kLowPass2:
      return {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha};
    case Shape::kHighPass2:
      return {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha};
    case Shape::kBandPass2:
      return {alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha};
    case Shape::kAllPass2:
      return {1 - alpha, -2 * c, 1 + alpha, 1 + alpha, -2 * c, 1 - alpha};
    case Shape::kPeaking:
      return {1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A};
    case Shape::kLowShelf2:
      return {A * ((A + 1) - (A - 1) * c + sa), 2 * A * ((A - 1) - (A + 1) * c),
              A * ((A + 1) - (A - 1) * c - sa), (A + 1) + (A - 1) * c + sa,
              -2 * ((A - 1) + (A + 1) * c),     (A + 1) + (A - 1) * c - sa};
    default:  // kHighShelf2
      return {A * ((A + 1) + (A - 1) * c + sa), -2 * A * ((A - 1) + (A + 1) * c),
              A * ((A + 1) + (A - 1) * c - sa), (A + 1) - (A - 1) * c + sa,
              2 * ((A - 1) - (A + 1) * c),      (A + 1) - (A - 1) * c - sa};
  }
}

// s -> (1 - z^-1) / (K (1 + z^-1)) with K = tan(w0 / 2), so the corner lands on w0.
Coefficients FirstOrder(const Stage& s, double w0) {
  const double K = std::tan(w0 / 2);
  const double A = std::pow(10.0, s.gainDb / 40);
  switch (s.shape) {
    case Shape::kLowPass1:  // 1 / (s + 1)
      return {K, K, 0, K + 1, K - 1, 0};
    case Shape::kHighPass1:  // s / (s + 1)
      return {1, -1, 0, K + 1, K - 1, 0};
    case Shape::kAllPass1:  // (1 - s) / (1 + s)
      return {K - 1, K + 1, 0, K + 1, K - 1, 0};
    case Shape::kLowShelf1:  // (s + A) / (s + 1/A): A^2 at DC, A at the corner
      return {1 + A * K, A * K - 1, 0, 1 + K / A, K / A - 1, 0};
    default:  // kHighShelf1: (A s + 1) / (s / A + 1)
      return {A + K, K - A, 0, 1 / A + K, K - 1 / A, 0};
  }
}

}  // namespace

std::optional<ShapeInfo> ShapeOfType(int type) {
  for (const auto& s : kShapes) {
    if (s.type == type) return s;
  }
  return std::nullopt;
}

double MagnitudeDb(const Stage& s, double f, double rate) {
  const double w0 = 2 * std::numbers::pi * s.frequency / rate;
  bool first = false;
  for (const auto& info : kShapes) {
    if (info.shape == s.shape) first = info.order == 1;
  }
  const Coefficients k = first ? FirstOrder(s, w0) : SecondOrder(s, w0);
  const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * f / rate);  // z^-1
  const std::complex<double> num = k.b0 + z1 * (k.b1 + z1 * k.b2);
  const std::complex<double> den = k.a0 + z1 * (k.a1 + z1 * k.a2);
  return 20 * std::log10(std::abs(num) / std::abs(den));
}

std::vector<double> LogFrequencies(double from, double to, int count) {
  std::vector<double> out;
  const double step = std::log(to / from) / (count - 1);
  for (int i = 0; i < count; ++i) out.push_back(from * std::exp(step * i));
  return out;
}

}  // namespace kelp::kelpctl
