/*
 * Tests TuneCache with no live session, and tests the packing helpers it uses. NoLink always fails
 * GetSesn and reports the link as closing until a test clears the flag. The fixture never calls
 * Start, so no flush task runs: marks stay until a test takes them with an UpdateCheck method. The
 * console output is captured, so a test can read what was printed.
 */
#include "link/tune_cache.h"

#include <gtest/gtest.h>

#include "core/console.h"
#include "link/tune_payload.h"

namespace kelp::link {
namespace {

// A link without a session: the cache's stores and checks never need one.
class NoLink final : public SesnSource {
 public:
  // Any send path that reaches the session ends with "no session", as the last BiquadsSet call
  // below shows.
  Result<std::shared_ptr<nmp::Sesn>> GetSesn() override { return Unexpected(Error("no session")); }
  bool IsClosing() const override { return closing; }
  // Starts as closed, so BiquadsSet first refuses with "Amp is close".
  bool closing = true;
};

class TuneCacheTest : public ::testing::Test {
 protected:
  NoLink link;
  // The cache has 16 mixer inputs, 12 output channels and 38 biquad slots per channel.
  TuneCache cache{16, 12, 38, link};
  console::Capture quiet;
};

TEST_F(TuneCacheTest, InitialContents) {
  Tuning_EQ eq = cache.Snapshot();
  ASSERT_EQ(eq.Mixer.size(), 12u);
  ASSERT_EQ(eq.Biquads.size(), 12u);
  EXPECT_EQ(eq.Mixer[5].Mixer.Input,
            (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(eq.Biquads[11].Biquads.size(), 38u);
  EXPECT_EQ(eq.Biquads[11].Biquads[37].Ibiquad, 37);
  EXPECT_EQ(eq.Biquads[11].Biquads[37].Channel, 11);
  EXPECT_EQ(eq.MainGain.Channel, 256);
  // A fresh cache has no marks, so every check returns an error.
  for (auto check : {cache.MixerUpdateCheck().has_value(), cache.GainUpdateCheck().has_value(),
                     cache.LimiterUpdateCheck().has_value(), cache.DelayUpdateCheck().has_value()})
    EXPECT_FALSE(check);
  auto bq = cache.BiquadUpdateCheck();
  ASSERT_FALSE(bq);
  EXPECT_EQ(bq.error().Message(), "no data");
  // The biquad check says "no data" and the other checks say "No data".
  EXPECT_EQ(cache.MixerUpdateCheck().error().Message(), "No data");
}

// Each call runs while the array is being built, in order. A null `want` means the call must
// succeed.
TEST_F(TuneCacheTest, RangeChecks) {
  struct Case {
    Result<void> r;
    const char* want;
  } cases[] = {
      {cache.BiquadSet(11, 37, {}), nullptr},
      {cache.BiquadSet(12, 0, {}), "Channel is over"},
      {cache.BiquadSet(0, 38, {}), "ibiquad is over"},
      {cache.BiquadSet(-1, 0, {}), "Channel is over"},
      {cache.BiquadSet(0, -1, {}), "ibiquad is over"},
      {cache.MixerSet(12, {}), "Channel is over"},
      {cache.GainSet(256, {}), nullptr},
      {cache.GainSet(12, {}), "Channel is over"},
      {cache.LimiterSet(-1, {}), "Channel is over"},
      {cache.DelaySet(12, {}), "Channel is over"},
  };
  for (const auto& c : cases) {
    if (c.want) {
      ASSERT_FALSE(c.r);
      EXPECT_EQ(c.r.error().Message(), c.want);
    } else {
      EXPECT_TRUE(c.r);
    }
  }
}

// The stores are taken out with the checks in a different order from the one they were made in;
// each check takes only its own group.
TEST_F(TuneCacheTest, StoresConvertedValues) {
  ASSERT_TRUE(cache.BiquadSet(
      3, 5, {.Ibiquad = 9, .Frequency = 1000, .Gain = -3.5f, .Quality = 0.7f, .Type = 11}));
  ASSERT_TRUE(cache.MixerSet(3, {{1.9f, -0.5f, 7.0f}}));
  ASSERT_TRUE(cache.LimiterSet(2, {-6.25f, 1.25f, 10.0f, 100.4f}));
  ASSERT_TRUE(cache.DelaySet(1, {.Bypass = true, .Sample = 480}));
  ASSERT_TRUE(cache.GainSet(256, {-2.7f, true, false}));
  EXPECT_NE(quiet.Text().find("Channel:  256\n"), std::string::npos) << quiet.Text();

  auto bq = cache.BiquadUpdateCheck();
  ASSERT_TRUE(bq);
  ASSERT_EQ(bq->size(), 1u);
  const Tuning_Biquad& b = (*bq)[0].Biquad;
  EXPECT_EQ(b.Ibiquad, 5);  // the slot, not the record's own Ibiquad
  EXPECT_EQ(b.Quality, 0);
  EXPECT_EQ(b.Gain, -7);
  // The payload is six 4-byte little-endian fields: slot 5, frequency 1000 (0xE8 0x03), quality 0,
  // gain -7 (0xF9 0xFF 0xFF 0xFF), type 11, and a zero.
  EXPECT_EQ(BiquadPayload(b), (Bytes{5,    0,    0,    0,    0xE8, 3, 0, 0, 0, 0, 0, 0,
                                     0xF9, 0xFF, 0xFF, 0xFF, 11,   0, 0, 0, 0, 0, 0, 0}));

  auto mixer = cache.MixerUpdateCheck();
  ASSERT_TRUE(mixer);
  // The row {1.9, -0.5, 7.0} truncates to {1, 0, 7}, each written as 4 little-endian bytes.
  EXPECT_EQ(MixerPayload((*mixer)[0].Mixer), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0}));

  auto lim = cache.LimiterUpdateCheck();
  ASSERT_TRUE(lim);
  const auto& l = (*lim)[0].Limiter;
  // Each limiter value is doubled and then truncated toward zero: -6.25 gives -12.5 and then -12,
  // and 100.4 gives 200.8 and then 200.
  EXPECT_EQ((std::vector<int>{l.Gain, l.Threshold, l.Attacktime, l.Releasetime}),
            (std::vector<int>{-12, 2, 20, 200}));

  auto delay = cache.DelayUpdateCheck();
  ASSERT_TRUE(delay);
  EXPECT_EQ((*delay)[0].Delay.Sample, 480);
  EXPECT_EQ((*delay)[0].Delay.Bypass, 0);

  auto gain = cache.GainUpdateCheck();
  ASSERT_TRUE(gain);
  EXPECT_EQ((*gain)[0].Channel, 256);
  // A gain of -2.7 truncates to -2 (0xFE 0xFF 0xFF 0xFF), mute gives 1 and invert gives 0.
  EXPECT_EQ(GainPayload((*gain)[0].Gain), (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0}));

  // Each check cleared what it took.
  EXPECT_FALSE(cache.BiquadUpdateCheck());
  EXPECT_FALSE(cache.GainUpdateCheck());
}

TEST_F(TuneCacheTest, ChecksListInSlotAndChannelOrderAndKeepLatest) {
  ASSERT_TRUE(cache.BiquadSet(3, 5, {.Frequency = 100}));
  ASSERT_TRUE(cache.BiquadSet(3, 2, {.Frequency = 200}));
  ASSERT_TRUE(cache.BiquadSet(1, 7, {.Frequency = 300}));
  ASSERT_TRUE(cache.BiquadSet(3, 5, {.Frequency = 400}));  // overwrites the unsent value
  auto bq = cache.BiquadUpdateCheck();
  ASSERT_TRUE(bq);
  ASSERT_EQ(bq->size(), 3u);
  // The value packs channel×100 + slot, so 107 means channel 1, slot 7. It sorts before channel 3
  // even though it was stored later.
  EXPECT_EQ(((*bq)[0].Channel * 100 + (*bq)[0].Ibiquad), 107);
  EXPECT_EQ(((*bq)[1].Channel * 100 + (*bq)[1].Ibiquad), 302);
  EXPECT_EQ(((*bq)[2].Channel * 100 + (*bq)[2].Ibiquad), 305);
  EXPECT_EQ((*bq)[2].Biquad.Frequency, 400);

  ASSERT_TRUE(cache.GainSet(4, {}));
  ASSERT_TRUE(cache.GainSet(256, {}));
  auto gains = cache.GainUpdateCheck();
  ASSERT_TRUE(gains);
  ASSERT_EQ(gains->size(), 2u);
  EXPECT_EQ((*gains)[0].Channel, 256);  // main gain first
  EXPECT_EQ((*gains)[1].Channel, 4);
}

TEST_F(TuneCacheTest, EmptyMixerRowStaysEmpty) {
  ASSERT_TRUE(cache.MixerSet(0, {}));
  auto mixer = cache.MixerUpdateCheck();
  ASSERT_TRUE(mixer);
  EXPECT_TRUE(MixerPayload((*mixer)[0].Mixer).empty());
}

TEST_F(TuneCacheTest, BiquadsSetRefusesBeforeSending) {
  // Len says 3 while only two stages are given, so once the link is open the length check refuses
  // the block.
  Biquads two{.Channel = 0, .Len = 3, .Biquad = {{}, {}}};
  auto r = cache.BiquadsSet(0, two);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Amp is close");
  link.closing = false;
  EXPECT_EQ(cache.BiquadsSet(12, two).error().Message(), "Channel is over");
  EXPECT_EQ(cache.BiquadsSet(0, two).error().Message(), "the biquads length is error");
  two.Len = 2;
  EXPECT_EQ(cache.BiquadsSet(0, two).error().Message(), "no session");
}

// The frequency is written as two big-endian bytes and keeps only its low 16 bits, so 70000 gives
// 0x1170. A q of 0.5 scales to 50: 50>>2 gives 0x0C, and 50&3 = 2 sits above type 11, giving 0x8B.
TEST(TunePayload, Biquad2Bytes) {
  struct Case {
    std::int32_t freq;
    float q;
    std::int32_t type;
    float gain;
    Bytes want;
  } cases[] = {
      {1000, 0.5f, 11, -3, {0x03, 0xE8, 0x0C, 0x8B, 0x12}},
      {1000, 0.5f, 11, 20, {0x03, 0xE8, 0x0C, 0x8B, 48}},
      {1000, 0.5f, 11, -20, {0x03, 0xE8, 0x0C, 0x8B, 0}},
      {70000, 0, 0, 0, {0x11, 0x70, 0, 0, 24}},
      {0, 7.07f, 1, 0, {0, 0, 0xB0, 0xC1, 24}},  // q = 707: bits 2-9, then bits 0-1 beside the type
  };
  for (const auto& c : cases)
    EXPECT_EQ(Biquad2Bytes(c.freq, c.q, c.type, c.gain), c.want) << c.freq << " " << c.gain;
}

// DoubleTrunc doubles its argument and truncates toward zero, so -1.75 gives -3. TruncToInt32
// clamps at the int32 limits and turns NaN into 0.
TEST(TunePayload, TruncationIsSafe) {
  EXPECT_EQ(DoubleTrunc(2.5f), 5);
  EXPECT_EQ(DoubleTrunc(-1.75f), -3);
  EXPECT_EQ(DoubleTrunc(-3.25f), -6);
  EXPECT_EQ(TruncToInt32(0.9), 0);
  EXPECT_EQ(TruncToInt32(-1.7), -1);
  EXPECT_EQ(TruncToInt32(1e20), INT32_MAX);
  EXPECT_EQ(TruncToInt32(-1e20), INT32_MIN);
  EXPECT_EQ(TruncToInt32(std::nan("")), 0);
}

}  // namespace
}  // namespace kelp::link
