/*
 * Table tests run whole EQ documents through EqEncode and compare the exact runs placed in the
 * memory image, covering each block kind and lenient, malformed or overlapping input. Further
 * tests pin the fixed block order, the console report for invalid JSON, the console text returned
 * by the biquad and mixer encoders, and the shared failure of every encoder on invalid item text.
 * Images are compared through Segments(), where adjacent writes show up as one run.
 */
#include "eq/encoders.h"

#include <gtest/gtest.h>

#include "core/console.h"
#include "eq/eq_service.h"

namespace kelp::eq {
namespace {

using hex::Segment;

// Encodes in a fresh service and image with the console silenced, and requires success even for
// text that is not JSON.
std::vector<Segment> encode(const std::string& doc) {
  console::Capture quiet;
  hex::MemImage image;
  EqService eq;
  EXPECT_TRUE(eq.EqEncode(ToBytes(doc), image));
  return image.Segments();
}

Bytes row(int first) {
  Bytes b;
  for (int i = 0; i < 16; ++i) b.push_back(static_cast<std::uint8_t>(first + i));
  return b;
}

// Values are big-endian 16-bit tenths: gain -3.5 is -35, 0xFFDD, and gain 1 is 0x000A. The flag
// byte holds mute as 0x02 and invert as 0x01. Limiter release 105 is stored as 10 and -15 as -1
// (0xFF), and the entries at 2832 and 2836 merge into one 8-byte run. Source gain 300 keeps only
// its low byte 0x2C.
TEST(EqEncode, BuildsTheEntriesOfEachBlock) {
  struct Case {
    const char* name;
    std::string doc;
    // Addresses follow the layout: gain channel 2 is 2880 + 2*3 = 2886, and channel 12 lands on
    // 2916, the main gain. Biquad channel 1 filter 2 is 234 + 2*6 = 246. Delay channel 3 is 2808 +
    // 3*2 = 2814, holding 48000 = 0xBB80 low byte first. Channel 2147483648 times 2 wraps to 0 in
    // 32 bits, which gives 2808. An empty want means nothing may be written.
    std::vector<Segment> want;
  } cases[] = {
      {"gain with mute",
       R"({"Gain":[{"channel":2,"param":{"gain":-3.5,"mute":true,"invert":0}}]})",
       {{2886, {0x02, 0xFF, 0xDD}}}},
      {"main gain as channel 256",
       R"({"Gain":[{"channel":256,"param":{"gain":1}}]})",
       {{2916, {0x00, 0x00, 0x0A}}}},
      {"channel 12 lands on the main gain",
       R"({"Gain":[{"channel":12,"param":{"gain":"-0.5","invert":1}}]})",
       {{2916, {0x01, 0xFF, 0xFB}}}},
      {"lenient value reads",
       R"({"Gain":[{"channel":"1","param":{"gain":"-3.5","mute":"x","invert":true}}]})",
       {{2883, {0x01, 0xFF, 0xDD}}}},
      {"fractional channel truncates",
       R"({"Gain":[{"channel":2.9,"param":{"mute":1}}]})",
       {{2886, {0x02, 0x00, 0x00}}}},
      {"first of two gains for one channel wins",
       R"({"Gain":[{"channel":0,"param":{"gain":1}},{"channel":0,"param":{"gain":2}}]})",
       {{2880, {0x00, 0x00, 0x0A}}}},
      {"biquad fields",
       R"({"Biquad":[{"channel":1,"param":{"biquad":[{"iBiquad":2,"type":5,"frequency":1000.5,)"
       R"("quality":0.707,"gain":-12,"bBypass":1,"order":4,"filterType":9}]}}]})",
       {{246, {0x03, 0xE9, 0x11, 0x85, 0x00, 0xA1}}}},
      {"biquad decimals keep their codes",
       R"({"Biquad":[{"channel":0,"param":{"biquad":[{"iBiquad":0,"type":63,"frequency":20,)"
       R"("quality":0.29,"gain":0.7,"order":15}]}}]})",
       {{0, {0x00, 0x14, 0x07, 0x7F, 0x7F, 0x78}}}},
      {"delay little-endian",
       R"({"Delay":[{"channel":3,"param":{"sample":48000}}]})",
       {{2814, {0x80, 0xBB}}}},
      {"delay channel wraps the address",
       R"({"Delay":[{"channel":2147483648,"param":{"sample":1}}]})",
       {{2808, {0x01, 0x00}}}},
      {"limiter release in tens",
       R"({"Limit":[{"channel":0,"param":{"gain":-10,"threshold":-20,"attack":5,"release":105}},)"
       R"({"channel":1,"param":{"release":-15}}]})",
       {{2832, {0xF6, 0xEC, 0x05, 0x0A, 0x00, 0x00, 0x00, 0xFF}}}},
      {"source only",
       R"({"Source":[{"channel":0,"param":{"main":1,"mixer":-1,"gain":300}}]})",
       {{3111, {0x01, 0xFF, 0x2C}}}},
      {"mixer row 3",
       R"({"Mixer":[{"channel":9,"param":{"mixer":{"3":[)" +
           [] {
             std::string s;
             for (int i = 0; i < 16; ++i) s += (i ? "," : "") + std::to_string(i + 1);
             return s;
           }() +
           "]}}}]}",
       {{2967, row(1)}}},
      {"mixer name that is no integer reads row 0",
       R"({"Mixer":[{"param":{"mixer":{"x":[9],"0":[5,6],"2":[-1]}}}]})",
       {{2919, {5, 6}}, {2951, {0xFF}}}},
      {"a long mixer row is not cut to 16",
       R"({"Mixer":[{"param":{"mixer":{"11":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18]}}}]})",
       {{3095, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}}}},
      {"mixer without row 0", R"({"Mixer":[{"param":{"mixer":{"x":[9]}}}]})", {}},
      {"no arrays", R"({"Gain":{"channel":1},"Biquad":"","Delay":null,"Other":[1]})", {}},
      {"not JSON", "not json", {}},
      {"complete items of a cut document",
       R"({"Delay":[{"channel":0,"param":{"sample":1}}],"Gain":[{"channel":0,"param":{"gain":)",
       {{2808, {0x01, 0x00}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.doc), c.want) << c.name;
}

TEST(EqEncode, VisitsBlocksInFixedOrderWhateverTheDocumentOrder) {
  // Gain channel -1 lands on 2877-2879, inside limiter channel 11 (2876-2879): the Gain
  // block is encoded first, so its bytes stay although "Limit" comes first in the text.
  const std::string doc =
      R"({"Source":[],"Limit":[{"channel":11,"param":{"gain":1,"threshold":2,"attack":3}}],)"
      R"("Delay":[],"Mixer":[],"Biquad":[],"Gain":[{"channel":-1,"param":{"gain":0.1}}]})";
  console::Capture cap;
  hex::MemImage image;
  EqService eq;
  ASSERT_TRUE(eq.EqEncode(ToBytes(doc), image));
  EXPECT_EQ(image.Segments(), (std::vector<Segment>{{2877, {0x00, 0x00, 0x01}}}));
  // The dump covers the whole image so far, so all six labels show the same single gain run, even
  // for blocks whose arrays are empty.
  const std::string dump = "[{Address:2877 Data:[0 0 1]}]\r\n";
  EXPECT_EQ(cap.Text(), doc + "\n" + "Gain Data: " + dump + "Biquad Data: " + dump +
                            "Mixer Data: " + dump + "Delay Data: " + dump + "Limit Data: " + dump +
                            "Source Data: " + dump);
}

TEST(EqEncode, InvalidDocumentIsReportedAndEncodedAsFarAsPossible) {
  console::Capture cap;
  hex::MemImage image;
  EqService eq;
  // The warning line comes before the echoed text. No item was complete, so nothing is written,
  // and the call still succeeds.
  EXPECT_TRUE(eq.EqEncode(ToBytes("{oops"), image));
  EXPECT_TRUE(image.Empty());
  EXPECT_EQ(cap.Text(), "Json is not valid!!!\n{oops\n");
}

// The biquad and mixer encoders report what they placed; the encoders print nothing,
// EqEncode writes the report before the block's dump.
TEST(Encoders, ConsoleTextOfBiquadAndMixer) {
  const std::string biquadItem =
      R"({"channel":1,"param":{"biquad":[{"iBiquad":2,"frequency":1000.5,"gain":-3}]}})";
  // Frequency 1000.5 prints rounded to 1001, and gain -3 prints in tenths as -30.
  const std::string biquadText = "C: 1, I: 2 frequence 1001 Gain -30\r\n ";
  console::Capture cap;
  hex::MemImage image;
  // Both encoders share one image; their reports must come back as strings while the console stays
  // silent.
  auto biquad = EncoderBiquad().Encode(biquadItem, image);
  auto mixer = EncoderMixer().Encode(R"({"param":{"mixer":{"1":[1,2],"a":[3]}}})", image);
  ASSERT_TRUE(biquad && mixer);
  EXPECT_EQ(*biquad, biquadText);
  // The non-integer key "a" adds a "mixer key 0" part, and the text ends with every row name of
  // the object.
  EXPECT_EQ(*mixer, "mixer key 1, mixer [1,2]mixer key 0, mixer get the mixer keys [1 a]");
  EXPECT_EQ(cap.Text(), "");

  hex::MemImage viaService;
  const std::string doc = R"({"Biquad":[)" + biquadItem + "]}";
  ASSERT_TRUE(EqService().EqEncode(ToBytes(doc), viaService));
  EXPECT_TRUE(cap.Text().starts_with(doc + "\n" + biquadText + "Biquad Data: [{Address:"))
      << cap.Text();
}

// Each of the six encoders gets a truncated object and must fail with the one shared message,
// print nothing and leave the image untouched.
TEST(Encoders, EveryEncoderRefusesAnInvalidItem) {
  const EncoderGain gain;
  const EncoderBiquad biquad;
  const EncoderMixer mixer;
  const EncoderDelay delay;
  const EncoderLimiter limiter;
  const EncoderSource source;
  for (const Encoder* enc :
       std::initializer_list<const Encoder*>{&gain, &biquad, &mixer, &delay, &limiter, &source}) {
    console::Capture cap;
    hex::MemImage image;
    auto r = enc->Encode(R"({"channel":1,)", image);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, "encoder gain json file is invalid");
    EXPECT_EQ(cap.Text(), "");
    EXPECT_TRUE(image.Empty());
  }
}

}  // namespace
}  // namespace kelp::eq
