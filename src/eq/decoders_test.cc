/*
 * Tests the EQ block decoders against exact JSON text. One test gives each decoder its own length,
 * one byte less, one more, and nothing. The rest fix each byte layout with boundary values: signed
 * and main-gain gains, a little-endian delay, signed limiter and source bytes, single-precision
 * biquad numbers, all 39 filters of a channel, and a mixer row of negative bytes.
 */
#include "eq/decoders.h"

#include <gtest/gtest.h>

#include "core/console.h"

namespace kelp::eq {
namespace {

TEST(Decoders, AcceptOnlyTheirOwnLength) {
  const DecoderBiquad biquad;
  const DecoderDelay delay;
  const DecoderLimiter limiter;
  const DecoderGain gain;
  const DecoderMixer mixer;
  const DecoderSource source;
  struct Case {
    const Decoder* dec;
    std::size_t length;
  } cases[] = {{&biquad, 235}, {&delay, 3}, {&limiter, 5}, {&gain, 4}, {&mixer, 193}, {&source, 4}};
  for (const auto& c : cases) {
    // An all-zero block of the right length must decode for every decoder; only the size is under
    // test here.
    EXPECT_TRUE(c.dec->Decode(Bytes(c.length))) << c.length;
    // Empty, one-short and one-long inputs all fail with the same message.
    for (std::size_t bad : {std::size_t{0}, c.length - 1, c.length + 1}) {
      auto r = c.dec->Decode(Bytes(bad));
      ASSERT_FALSE(r) << c.length << " given " << bad;
      EXPECT_EQ(r.error().msg, "data length is error");
    }
  }
  // biquadDecode on its own rejects five and seven bytes, one either side of six.
  for (std::size_t bad : {5, 7}) {
    auto r = biquadDecode(0, Bytes(bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, "data length is error");
  }
}

TEST(Decoders, DecodeEachEntryFormat) {
  const DecoderDelay delay;
  const DecoderLimiter limiter;
  const DecoderGain gain;
  const DecoderSource source;
  // Gain flags 0xFC keep only their low two bits, so invert and mute are both 0; 0x8000 is the
  // smallest tenths value, -3276.8; index 0xFF becomes channel 256.
  struct Case {
    const Decoder* dec;
    Bytes in;
    const char* text;
  } cases[] = {
      {&gain,
       {2, 0x02, 0xFF, 0xDD},
       R"({"type":"Gain","channel":2,"param":{"invert":0,"mute":1,"gain":"-3.5"}})"},
      {&gain,
       {0xFF, 0x03, 0x00, 0x05},
       R"({"type":"Gain","channel":256,"param":{"invert":1,"mute":1,"gain":"0.5"}})"},
      {&gain,
       {0, 0xFC, 0x80, 0x00},
       R"({"type":"Gain","channel":0,"param":{"invert":0,"mute":0,"gain":"-3276.8"}})"},
      {&delay, {3, 0x80, 0xBB}, R"({"type":"Delay","channel":3,"param":{"sample":48000}})"},
      {&limiter,
       {4, 0xF6, 0xEC, 0x05, 0x0A},
       R"({"type":"limiter","channel":4,"param":{"gain":-10,"threshold":-20,"attack":5,)"
       R"("release":100,"bypass":0}})"},
      {&limiter,
       {0, 0x7F, 0x80, 0xFF, 0xFF},
       R"({"type":"limiter","channel":0,"param":{"gain":127,"threshold":-128,"attack":255,)"
       R"("release":2550,"bypass":0}})"},
      {&source,
       {0, 0x01, 0xFF, 0x80},
       R"({"type":"Source","channel":0,"param":{"main":1,"mixer":-1,"gain":-128}})"},
  };
  for (const auto& c : cases) {
    auto text = c.dec->Decode(c.in);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
  }
}

TEST(Decoders, BiquadFieldsAndSinglePrecisionNumbers) {
  // First case traced: 0x03E9 is frequency 1001; 0x11 × 4 + 3 = 71 gives the float 0.71, which the
  // JSON text shows as 0.7099999785423279; gain byte 0x00 gives -12; 0xD5 gives bypass 1, order 10
  // and filter type 5.
  struct Case {
    Bytes six;
    const char* text;
  } cases[] = {
      {{0x03, 0xE9, 0x11, 0xC5, 0x00, 0xD5},
       R"({"iBiquad":3,"type":5,"bBypass":1,"frequency":1001,"quality":0.7099999785423279,)"
       R"("gain":-12,"order":10,"filterType":5})"},
      {{0xFF, 0xFF, 0x19, 0x3F, 0x85, 0x00},
       R"({"iBiquad":3,"type":63,"bBypass":0,"frequency":65535,"quality":1,"gain":1.2999999523162842,)"
       R"("order":0,"filterType":0})"},
      {{0x00, 0x00, 0xFF, 0xC0, 0x7F, 0x7F},
       R"({"iBiquad":3,"type":0,"bBypass":0,"frequency":0,"quality":10.229999542236328,)"
       R"("gain":0.699999988079071,"order":15,"filterType":7})"},
      {{0x00, 0x00, 0x00, 0x00, 0xF9, 0x00},
       R"({"iBiquad":3,"type":0,"bBypass":0,"frequency":0,"quality":0,)"
       R"("gain":-12.699999809265137,"order":0,"filterType":0})"},
  };
  // The other cases reach the field limits: quality code 1023 gives 10.23, type 63, order 15,
  // filter type 7, and gain byte 0xF9 wraps to -12.7.
  for (const auto& c : cases) {
    auto obj = biquadDecode(3, c.six);
    ASSERT_TRUE(obj);
    EXPECT_EQ(JsonText(*obj), c.text);
  }
}

TEST(Decoders, BiquadChannelHoldsAll39Filters) {
  Bytes in(235);
  in[0] = 7;
  in[1 + 38 * 6] = 0x12;  // frequency high byte of the last filter
  auto block = DecoderBiquad().DecodeJson(in);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->obj["type"], "Biquad");
  EXPECT_EQ(block->obj["channel"], 7);
  const Json& list = block->obj["param"]["biquad"];
  ASSERT_EQ(list.size(), 39u);
  // The console text: "biquadDecode " and each filter's object, in order, no line ends.
  std::string notes;
  // The expected notes are rebuilt from the decoded list, so the test fixes their order and
  // joining rather than each filter's text.
  for (const Json& f : list) notes += "biquadDecode " + JsonText(f);
  EXPECT_EQ(block->notes, notes);
  EXPECT_EQ(list[38]["iBiquad"], 38);
  EXPECT_EQ(list[38]["frequency"], 0x1200);
  // An all-zero filter reads gain -12 because of the offset of 120 in the gain byte.
  EXPECT_EQ(list[0]["gain"], -12.0);
}

TEST(Decoders, MixerRowsAreSignedBytesWithSortedParamMembers) {
  Bytes in(193);
  // Row 3 takes bytes 0xF8 through 0x07, which read as -8 through 7; every other row stays zero.
  for (int i = 0; i < 16; ++i) in[1 + 3 * 16 + i] = static_cast<std::uint8_t>(0xF8 + i);
  auto text = DecoderMixer().Decode(in);
  ASSERT_TRUE(text);
  std::string zeros = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
  std::string rows =
      zeros + "," + zeros + "," + zeros + ",[-8,-7,-6,-5,-4,-3,-2,-1,0,1,2,3,4,5,6,7]";
  for (int r = 4; r < 12; ++r) rows += "," + zeros;
  EXPECT_EQ(*text, R"({"type":"Mixer","channel":0,"param":{"inputNum":16,"mixer":[)" + rows +
                       R"(],"outputNum":12}})");
}

TEST(Decoders, DelayReportsItsInput) {
  auto block = DecoderDelay().DecodeJson(Bytes{3, 0x80, 0xBB});
  ASSERT_TRUE(block);
  // The delay notes list all three input bytes in decimal, the index byte included.
  EXPECT_EQ(block->notes, "delay ch:  [3 128 187]\n");
  // A gain block carries empty notes; only biquad and delay blocks write any.
  EXPECT_EQ(DecoderGain().DecodeJson(Bytes(4))->notes, "");
}

}  // namespace
}  // namespace kelp::eq
