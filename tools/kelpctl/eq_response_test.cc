/*
 * Checks MagnitudeDb against closed-form values at two sample rates, the type table's coverage of
 * the amplifier's type numbers, LogFrequencies spacing, and the structure and escaping of
 * RenderSvg's output.
 */
#include "eq_response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "eq_plot.h"

namespace kelp::kelpctl {
namespace {

struct Point {
  std::string what;
  Stage stage;
  double f;   // Hz
  double db;  // expected |H| in dB
};

// Linear gain to dB: Db(2.5) is about 7.96 and Db(0.5) about -6.02.
double Db(double linear) { return 20 * std::log10(linear); }

// Points every textbook states, at 48 kHz and at 96 kHz, to 0.01 dB.
TEST(EqResponse, KnownPoints) {
  // -3.0103 is 20 log10(1 / sqrt 2), the level at the corner. The |H| = Q rows expect a
  // second-order pass filter's gain at Fc to equal its Q. First-order shapes ignore quality, so
  // they pass 0.
  const Point points[] = {
      {"peaking at its centre", {Shape::kPeaking, 1000, -6, 1.41}, 1000, -6},
      {"peaking boost at its centre", {Shape::kPeaking, 63, 9.5, 4.27}, 63, 9.5},
      {"peaking far away", {Shape::kPeaking, 1000, -6, 4}, 20, 0},
      {"2nd-order low-pass at Fc", {Shape::kLowPass2, 1000, 0, 0.7071}, 1000, -3.0103},
      {"2nd-order low-pass |H| = Q", {Shape::kLowPass2, 200, 0, 2.5}, 200, Db(2.5)},
      {"2nd-order high-pass at Fc", {Shape::kHighPass2, 80, 0, 0.7071}, 80, -3.0103},
      {"2nd-order high-pass |H| = Q", {Shape::kHighPass2, 5000, 0, 0.5}, 5000, Db(0.5)},
      {"2nd-order low-pass passband", {Shape::kLowPass2, 5000, 0, 0.7071}, 20, 0},
      {"low shelf half gain at corner", {Shape::kLowShelf2, 100, 8, 0.71}, 100, 4},
      {"low shelf full gain at DC side", {Shape::kLowShelf2, 1000, 8, 0.71}, 20, 8},
      {"high shelf half gain at corner", {Shape::kHighShelf2, 3000, -5, 0.9}, 3000, -2.5},
      {"1st-order low shelf half gain", {Shape::kLowShelf1, 300, 6, 0}, 300, 3},
      {"1st-order high shelf half gain", {Shape::kHighShelf1, 3000, -10, 0}, 3000, -5},
      {"1st-order low-pass at Fc", {Shape::kLowPass1, 500, 0, 0}, 500, -3.0103},
      {"1st-order high-pass at Fc", {Shape::kHighPass1, 50, 0, 0}, 50, -3.0103},
      {"band-pass 0 dB at centre", {Shape::kBandPass2, 2000, 0, 4}, 2000, 0},
      {"2nd-order all-pass is flat", {Shape::kAllPass2, 700, 0, 0.6}, 3100, 0},
      {"1st-order all-pass is flat", {Shape::kAllPass1, 700, 0, 0}, 90, 0},
  };
  for (double rate : {48000.0, 96000.0}) {
    // Every point must hold within 0.01 dB at both rates.
    for (const auto& p : points)
      EXPECT_NEAR(MagnitudeDb(p.stage, p.f, rate), p.db, 0.01) << p.what << " at " << rate;
  }
}

TEST(EqResponse, EveryAmplifierTypeHasOneShape) {
  int shapes = 0;
  // Every type number from 0 to 63 is tried; each one that is found must report its own number,
  // and there must be exactly twelve.
  for (int type = 0; type < 64; ++type) {
    const auto info = ShapeOfType(type);
    if (!info) continue;
    ++shapes;
    EXPECT_EQ(info->type, type);
  }
  EXPECT_EQ(shapes, 12);
  EXPECT_FALSE(ShapeOfType(0));  // INVALID
  EXPECT_FALSE(ShapeOfType(1));  // BYPASS
  EXPECT_EQ(ShapeOfType(11)->shape, Shape::kPeaking);
  EXPECT_EQ(ShapeOfType(12)->order, 1);
}

TEST(EqResponse, LogFrequenciesSpanTheBand) {
  // Four points over a 1000:1 span step by a factor of 10: 20, 200, 2000, 20000.
  const auto f = LogFrequencies(20, 20000, 4);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_DOUBLE_EQ(f[0], 20);
  EXPECT_NEAR(f[1], 200, 1e-9);
  EXPECT_NEAR(f[3], 20000, 1e-9);
}

TEST(EqPlot, SvgHoldsEveryStageTheSumAndEscapedText) {
  ChannelPlot ch;
  ch.title = "Channel 3 <left & right>";
  ch.stages.push_back({{Shape::kPeaking, 1000, -6, 1.41}, "slot 0"});
  ch.stages.push_back({{Shape::kHighPass2, 30, 0, 0.71}, "slot 1"});
  // The second channel has no stages, so its sum is a flat 0 dB and its range stays at the default
  // -12..+12, which supplies the "0" and "-12" labels.
  const std::string svg = RenderSvg({ch, ChannelPlot{"Channel 4", {}, {}}}, 48000);
  auto count = [&](const std::string& s) {
    std::size_t n = 0;
    for (auto p = svg.find(s); p != std::string::npos; p = svg.find(s, p + 1)) ++n;
    return n;
  };
  // A panel draws its sum even with no stages, hence two bold lines.
  EXPECT_EQ(count("<polyline"), 4u);  // two stages and two sums
  EXPECT_EQ(count("stroke-width=\"3\""), 2u);
  EXPECT_NE(svg.find("Channel 3 &lt;left &amp; right&gt;"), std::string::npos);
  EXPECT_NE(svg.find(">20k<"), std::string::npos);
  EXPECT_NE(svg.find(">0<"), std::string::npos);
  EXPECT_NE(svg.find(">-12<"), std::string::npos);
  EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
}

}  // namespace
}  // namespace kelp::kelpctl
