/*
 * Checks that EqWriteForm turns a read-back document into the write form (renamed block, mixer
 * rows keyed by number, values nudged half a step) and leaves a document already in write form
 * equal.
 */
#include "eq_write_form.h"

#include <gtest/gtest.h>

namespace kelp::kelpctl {
namespace {

TEST(EqWriteForm, ReadBackBecomesWhatTheWriteTakes) {
  const Json readBack = Json::parse(R"({
    "Gain": [{"channel": 2, "param": {"gain": "-3.5", "mute": 1, "invert": 0}}],
    "Biquad": [{"channel": 4, "param": {"biquad": [
      {"iBiquad": 0, "gain": 0.699999988079071, "quality": 0.7099999785423279, "frequency": 1000}]}}],
    "Mixer": [{"channel": 0, "param": {"inputNum": 2, "mixer": [[1, 0], [0, 1]]}}],
    "Limiter": [{"channel": 1, "param": {"gain": -10}}]})");
  const Json w = EqWriteForm(readBack);
  EXPECT_FALSE(w.contains("Limiter"));
  EXPECT_EQ(w["Limit"][0]["param"]["gain"], -10);
  EXPECT_EQ(w["Mixer"][0]["param"]["mixer"], Json::parse(R"({"0": [1, 0], "1": [0, 1]})"));
  // Each scaled value truncates to the step it was read as.
  const auto code = [](const Json& v, double scale) {
    // Mirrors a single-precision write that truncates: the sent -3.55 scales to about -35.5 and
    // truncates to -35, the step it was read as.
    return static_cast<long>(static_cast<float>(v.get<double>()) * scale);
  };
  EXPECT_EQ(code(w["Gain"][0]["param"]["gain"], 10), -35);
  const Json& b = w["Biquad"][0]["param"]["biquad"][0];
  // 0.6999999880 lies on step 7, so it is sent as 0.75; its scaled 7.5 truncates to 7 rather than
  // 6.
  EXPECT_EQ(code(b["gain"], 10), 7);
  EXPECT_EQ(code(b["quality"], 100), 71);
  EXPECT_EQ(b["frequency"], 1000);
}

TEST(EqWriteForm, HandWrittenValuesPassUnchanged) {
  const Json doc = Json::parse(R"({
    "Gain": [{"channel": 0, "param": {"gain": -3.55}}, {"channel": 1, "param": {"gain": 0}}],
    "Limit": [{"channel": 1, "param": {"gain": -10}}],
    "Mixer": [{"channel": 0, "param": {"mixer": {"0": [1]}}}],
    "Other": 5})");
  // -3.55 is half a step off and 0 has no step, so both stay; Limit, the object-form mixer and the
  // non-array Other pass through as well.
  EXPECT_EQ(EqWriteForm(doc), doc);
  EXPECT_EQ(EqWriteForm(Json::array()), Json::array());
}

}  // namespace
}  // namespace kelp::kelpctl
