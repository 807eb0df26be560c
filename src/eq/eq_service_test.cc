/*
 * Tests EqDecode on full and short images: the arrays and element counts produced, that bytes past
 * the layout add nothing, the framing console lines, and one worked gain entry. A randomized check
 * rebuilds decoded text by string embedding and unescaping, and requires the same text back. The
 * RoundTrip fixture makes seeded documents with every field in range, encodes them, decodes the
 * full image and compares field by field. It then goes the other way, from random images back to
 * the same bytes.
 */
#include "eq/eq_service.h"

#include <gtest/gtest.h>

#include <random>

#include "core/console.h"
#include "core/json_doc.h"
#include "core/json_writer.h"
#include "eq/eq_layout.h"
#include "eq/eq_values.h"

namespace kelp::eq {
namespace {

// Decodes with the console silenced, expects success and returns the JSON text.
std::string decode(ByteView image) {
  console::Capture quiet;
  auto text = EqService().EqDecode(image);
  EXPECT_TRUE(text);
  return *text;
}

std::size_t count(const JsonDoc& doc, const char* key) { return doc.Get(key).Elements().size(); }

// A zeroed full image reaches every branch of the walk. The arrays appear in the order the walk
// meets them, not in the encode order.
TEST(EqDecode, ZeroImageHoldsEveryBlockInWalkOrder) {
  const std::string text = decode(Bytes(layout::kImageSize));
  const JsonDoc doc = JsonDoc::Parse(text);
  ASSERT_TRUE(doc.Valid()) << text;
  EXPECT_EQ(doc.Root().Names(),
            (std::vector<std::string>{"Biquad", "Delay", "Limiter", "Gain", "Mixer", "Source"}));
  EXPECT_EQ(count(doc, "Biquad"), 12u);
  EXPECT_EQ(count(doc, "Delay"), 12u);
  EXPECT_EQ(count(doc, "Limiter"), 12u);
  // Twelve channel gains plus the main gain, which the walk reaches after them at 2916.
  EXPECT_EQ(count(doc, "Gain"), 13u);
  EXPECT_EQ(count(doc, "Mixer"), 1u);
  EXPECT_EQ(count(doc, "Source"), 1u);
  for (int ch = 0; ch < 12; ++ch) {
    const JsonValue bq = doc.Get("Biquad." + std::to_string(ch));
    EXPECT_EQ(bq.Get("channel").Int(), ch);
    ASSERT_EQ(bq.Get("param.biquad").Elements().size(), 39u);
    for (const JsonValue& f : bq.Get("param.biquad").Elements())
      EXPECT_EQ(f.Get("gain").Raw(), "-12");
    EXPECT_EQ(doc.Get("Gain." + std::to_string(ch) + ".channel").Int(), ch);
    EXPECT_EQ(doc.Get("Delay." + std::to_string(ch) + ".channel").Int(), ch);
    EXPECT_EQ(doc.Get("Limiter." + std::to_string(ch) + ".channel").Int(), ch);
  }
  EXPECT_EQ(doc.Get("Gain.12.channel").Int(), 256);
  EXPECT_EQ(doc.Get("Gain.12").Raw(),
            R"({"type":"Gain","channel":256,"param":{"invert":0,"mute":0,"gain":"0.0"}})");
  EXPECT_EQ(doc.Get("Source.0").Raw(),
            R"({"type":"Source","channel":0,"param":{"main":0,"mixer":0,"gain":0}})");
  EXPECT_EQ(doc.Get("Biquad.0.param.biquad.0").Raw(),
            R"({"iBiquad":0,"type":0,"bBypass":0,"frequency":0,"quality":0,"gain":-12,)"
            R"("order":0,"filterType":0})");
  // rfind from position 0 can only match at 0, so this is a starts-with check. It pins the key
  // order and "type" leading each object.
  EXPECT_EQ(text.rfind(R"({"Biquad":[{"type":"Biquad","channel":0,"param":{"biquad":[{)", 0), 0u);
}

TEST(EqDecode, ShortImageStopsAtTheFirstBlockThatDoesNotFit) {
  struct Case {
    std::size_t size;
    // For 2809 bytes the walk stops at the first delay (2808 + 2 > 2809). For 2918 it keeps twelve
    // channel gains but not the main gain (2916 + 3 > 2918). For 3110 it misses the mixer (2919 +
    // 192 = 3111), and for 3113 the source (3111 + 3 = 3114).
    std::size_t biquad, delay, limiter, gain, mixer, source;
  } cases[] = {
      {233, 0, 0, 0, 0, 0, 0},      {234, 1, 0, 0, 0, 0, 0},      {2809, 12, 0, 0, 0, 0, 0},
      {2831, 12, 11, 0, 0, 0, 0},   {2879, 12, 12, 11, 0, 0, 0},  {2918, 12, 12, 12, 12, 0, 0},
      {2919, 12, 12, 12, 13, 0, 0}, {3110, 12, 12, 12, 13, 0, 0}, {3113, 12, 12, 12, 13, 1, 0},
      {3114, 12, 12, 12, 13, 1, 1},
  };
  for (const auto& c : cases) {
    const JsonDoc doc = JsonDoc::Parse(decode(Bytes(c.size)));
    EXPECT_EQ(count(doc, "Biquad"), c.biquad) << c.size;
    EXPECT_EQ(count(doc, "Delay"), c.delay) << c.size;
    EXPECT_EQ(count(doc, "Limiter"), c.limiter) << c.size;
    EXPECT_EQ(count(doc, "Gain"), c.gain) << c.size;
    EXPECT_EQ(count(doc, "Mixer"), c.mixer) << c.size;
    EXPECT_EQ(count(doc, "Source"), c.source) << c.size;
  }
}

// Bytes past 3114 fall to the final branch of the walk and leave the text unchanged.
TEST(EqDecode, BytesPastTheLayoutAddNothing) {
  Bytes image(layout::kImageSize, 0x5A);
  const std::string full = decode(image);
  image.resize(image.size() + 1000, 0xA5);
  EXPECT_EQ(decode(image), full);
}

TEST(EqDecode, ConsoleFramesTheWalk) {
  console::Capture cap;
  EqService eq;
  auto text = eq.EqDecode(Bytes{});
  ASSERT_TRUE(text);
  // With no bytes the walk never runs, so the JSON is empty, yet the header and trailer lines are
  // still printed.
  EXPECT_EQ(*text, "");
  EXPECT_EQ(cap.Text(),
            "EQ Decode {\"name\":{\"last\":\"Lovelace\",\"first\":\"Ada\"}}\n"
            "***********Json:  \n");
}

TEST(EqDecode, GainEntryOfTheExample) {
  Bytes image(layout::kImageSize);
  // Gain channel 2 sits at 2880 + 2*3 = 2886: flag 0x02 decodes as mute 1, and 0xFFDD as -35
  // tenths, text "-3.5". These are the bytes the encode test's gain-with-mute case produces.
  image[2886] = 0x02;
  image[2887] = 0xFF;
  image[2888] = 0xDD;
  console::Capture cap;
  auto text = EqService().EqDecode(image);
  ASSERT_TRUE(text);
  const std::string gain2 =
      R"({"type":"Gain","channel":2,"param":{"invert":0,"mute":1,"gain":"-3.5"}})";
  EXPECT_EQ(JsonDoc::Parse(*text).Get("Gain.2").Raw(), gain2);
  EXPECT_NE(cap.Text().find("\nGain 2 " + gain2 + "\n"), std::string::npos);
  EXPECT_NE(cap.Text().find("\nGain 0 {\"type\":\"Gain\",\"channel\":256"), std::string::npos);
}

// The decoded text equals what embedding every decoded object as a JSON string (the biquad
// list and its filters nested twice more) and then deleting the escapes gives.
std::string removeEscape(std::string s) {
  // Strips every backslash, then turns "{ into { and }" into } wherever an embedded object began
  // or ended. p += 1 steps past the single brace just written.
  std::erase(s, '\\');
  for (auto [from, to] : {std::pair{"\"{", "{"}, std::pair{"}\"", "}"}}) {
    for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += 1) s.replace(p, 2, to);
  }
  return s;
}

std::string embedAndUnescape(const std::string& decoded) {
  const JsonDoc doc = JsonDoc::Parse(decoded);
  JsonWriter top;
  for (const std::string& key : doc.Root().Names()) {
    for (const JsonValue& obj : doc.Get(key).Elements()) {
      // A Biquad object is rebuilt from only "type", "channel" and "param", in that order. The
      // match therefore also checks that decoded biquad objects hold nothing else.
      if (key != "Biquad") {
        top.Set(key + ".-1", obj.Raw());
        continue;
      }
      JsonWriter list;
      for (const JsonValue& f : obj.Get("param.biquad").Elements()) list.Set("biquad.-1", f.Raw());
      JsonWriter channel;
      channel.Set("type", obj.Get("type").Text());
      channel.Set("channel", obj.Get("channel").Int());
      channel.Set("param", list.Text());
      top.Set("Biquad.-1", channel.Text());
    }
  }
  return removeEscape(top.Text());
}

TEST(EqDecode, MatchesTheEmbedAndUnescapeAssemblyForAnyImage) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    // The first twenty images are full size. The rest have random lengths up to 3299, covering
    // both short images and bytes past the layout.
    Bytes image(round < 20 ? layout::kImageSize : rng() % 3300);
    for (auto& b : image) b = static_cast<std::uint8_t>(rng());
    const std::string text = decode(image);
    // removeEscape deletes every backslash, so equality is only meaningful when the text has none.
    ASSERT_EQ(text.find('\\'), std::string::npos);
    EXPECT_EQ(embedAndUnescape(text), text) << "round " << round;
  }
}

// Random EQ documents with every field in its range: encoded, then decoded from the full
// image, every field comes back.
class RoundTrip : public ::testing::Test {
 protected:
  // Inclusive range drawn from the fixture's engine; reseeding rng makes each document
  // reproducible.
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  bool coin() { return uniform(0, 1) == 1; }

  Json randomDocument() {
    Json doc = Json::object();
    for (int ch = 0; ch < 13; ++ch) {
      if (!coin()) continue;
      // Gains are whole tenths within the signed 16-bit range, -3276.8 to 3276.7. The thirteenth
      // entry uses channel 256 for the main gain.
      doc["Gain"].push_back({{"channel", ch == 12 ? 256 : ch},
                             {"param",
                              {{"gain", uniform(-32768, 32767) / 10.0},
                               {"mute", uniform(0, 1)},
                               {"invert", coin()}}}});
    }
    for (int ch = 0; ch < 12; ++ch) {
      if (!coin()) continue;
      Json list = Json::array();
      for (int i = 0; i < 39; ++i) {
        // About one filter in four is present. iBiquad is the filter's index in its channel, which
        // the check below uses to find it in the decoded list.
        if (uniform(0, 3) != 0) continue;
        list.push_back({{"iBiquad", i},
                        {"type", uniform(0, 63)},
                        {"frequency", uniform(0, 65535)},
                        {"quality", uniform(0, 1023) / 100.0},
                        {"gain", uniform(-128, 127) / 10.0},
                        {"bBypass", uniform(0, 1)},
                        {"order", uniform(0, 15)},
                        {"filterType", uniform(0, 7)}});
      }
      doc["Biquad"].push_back({{"channel", ch}, {"param", {{"biquad", list}}}});
    }
    Json rows = Json::object();
    for (int r = 0; r < 12; ++r) {
      if (!coin()) continue;
      Json row = Json::array();
      for (int i = 0; i < 16; ++i) row.push_back(uniform(-128, 127));
      rows[std::to_string(r)] = row;
    }
    // The Mixer item is always present, possibly with no rows.
    doc["Mixer"].push_back({{"param", {{"mixer", rows}}}});
    for (int ch = 0; ch < 12; ++ch) {
      if (coin())
        doc["Delay"].push_back({{"channel", ch}, {"param", {{"sample", uniform(0, 65535)}}}});
      if (coin()) {
        // Release carries a units digit that the encoder drops, e.g. 1057 is stored as 105.
        doc["Limit"].push_back({{"channel", ch},
                                {"param",
                                 {{"gain", uniform(-128, 127)},
                                  {"threshold", uniform(-128, 127)},
                                  {"attack", uniform(0, 255)},
                                  {"release", uniform(0, 255) * 10 + uniform(0, 9)}}}});
      }
    }
    doc["Source"].push_back({{"channel", 0},
                             {"param",
                              {{"main", uniform(-128, 127)},
                               {"mixer", uniform(-128, 127)},
                               {"gain", uniform(-128, 127)}}}});
    return doc;
  }

  // Lays the written segments over a zeroed full-size image, because EqDecode needs all 3114 bytes
  // to reach every block; unwritten locations stay 0.
  static Bytes fullImage(const hex::MemImage& image) {
    Bytes full(layout::kImageSize);
    for (const auto& s : image.Segments()) {
      EXPECT_LE(s.Address + s.Data.size(), full.size());
      std::copy(s.Data.begin(), s.Data.end(), full.begin() + s.Address);
    }
    return full;
  }

  std::mt19937 rng;
};

TEST_F(RoundTrip, EveryFieldComesBack) {
  for (unsigned seed = 1; seed <= 25; ++seed) {
    rng.seed(seed);
    const Json in = randomDocument();
    console::Capture quiet;
    EqService eq;
    hex::MemImage image;
    ASSERT_TRUE(eq.EqEncode(ToBytes(JsonText(in)), image));
    const JsonDoc out = JsonDoc::Parse(*eq.EqDecode(fullImage(image)));
    ASSERT_TRUE(out.Valid());
    const JsonDoc src = JsonDoc::Parse(JsonText(in));

    for (const JsonValue& g : src.Get("Gain").Elements()) {
      const std::int64_t ch = g.Get("channel").Int();
      // The main gain is decoded thirteenth, at index 12, after the twelve channel gains.
      const JsonValue d = out.Get("Gain." + std::to_string(ch == 256 ? 12 : ch));
      EXPECT_EQ(d.Get("channel").Int(), ch);
      // The decoded gain is text: it must equal the input's tenths code rendered back, and its
      // number must equal the input.
      EXPECT_EQ(d.Get("param.gain").Text(), TenthsText(FixedCode(g.Get("param.gain").Num(), 10)));
      EXPECT_DOUBLE_EQ(d.Get("param.gain").Num(), g.Get("param.gain").Num());
      EXPECT_EQ(d.Get("param.mute").Int(), g.Get("param.mute").Int());
      EXPECT_EQ(d.Get("param.invert").Int(), g.Get("param.invert").Int());
    }
    for (const JsonValue& b : src.Get("Biquad").Elements()) {
      const std::string ch = b.Get("channel").Text();
      for (const JsonValue& f : b.Get("param.biquad").Elements()) {
        const JsonValue d = out.Get("Biquad." + ch + ".param.biquad." + f.Get("iBiquad").Text());
        for (const char* key : {"iBiquad", "type", "frequency", "bBypass", "order", "filterType"}) {
          EXPECT_EQ(d.Get(key).Int(), f.Get(key).Int()) << key;
        }
        EXPECT_NEAR(d.Get("quality").Num(), f.Get("quality").Num(), 1e-6);
        EXPECT_NEAR(d.Get("gain").Num(), f.Get("gain").Num(), 1e-6);
      }
    }
    for (const JsonValue& d : src.Get("Delay").Elements()) {
      EXPECT_EQ(out.Get("Delay." + d.Get("channel").Text() + ".param.sample").Int(),
                d.Get("param.sample").Int());
    }
    for (const JsonValue& l : src.Get("Limit").Elements()) {
      const JsonValue d = out.Get("Limiter." + l.Get("channel").Text() + ".param");
      EXPECT_EQ(d.Get("gain").Int(), l.Get("param.gain").Int());
      EXPECT_EQ(d.Get("threshold").Int(), l.Get("param.threshold").Int());
      EXPECT_EQ(d.Get("attack").Int(), l.Get("param.attack").Int());
      // Integer division keeps only the tens: 1057 comes back as 1050.
      EXPECT_EQ(d.Get("release").Int(), l.Get("param.release").Int() / 10 * 10);
    }
    // Rows are compared as raw JSON arrays, so the count and order of coefficients must match.
    const JsonValue rows = src.Get("Mixer.0.param.mixer");
    for (const std::string& r : rows.Names()) {
      EXPECT_EQ(out.Get("Mixer.0.param.mixer." + r).Raw(), rows.Get(r).Raw()) << "row " << r;
    }
    for (const char* key : {"main", "mixer", "gain"}) {
      EXPECT_EQ(out.Get(std::string("Source.0.param.") + key).Int(),
                src.Get(std::string("Source.0.param.") + key).Int());
    }
  }
}

// Decodes random images and encodes the text again. Biquads, delays, all thirteen gains and the
// source must return byte for byte.
TEST_F(RoundTrip, DecodedFiltersGainsDelaysAndSourceEncodeBackToTheSameBytes) {
  for (unsigned seed = 1; seed <= 10; ++seed) {
    rng.seed(seed);
    Bytes image(layout::kImageSize);
    for (auto& b : image) b = static_cast<std::uint8_t>(uniform(0, 255));
    // Stepping by 3 from 2880 to 2919 visits the flag byte of each channel gain and of the main
    // gain.
    for (std::uint32_t a = layout::kGainBase; a < layout::kMixerBase; a += layout::kGainSize) {
      image[a] &= 0x03;  // flag bits other than mute and invert are not kept
    }
    console::Capture quiet;
    EqService eq;
    const std::string text = *eq.EqDecode(image);
    hex::MemImage again;
    ASSERT_TRUE(eq.EqEncode(ToBytes(text), again));
    const Bytes back = fullImage(again);
    auto same = [&](std::uint32_t from, std::uint32_t to) {
      return std::equal(image.begin() + from, image.begin() + to, back.begin() + from);
    };
    EXPECT_TRUE(same(layout::kBiquadBase, layout::kDelayBase)) << "biquads, seed " << seed;
    EXPECT_TRUE(same(layout::kDelayBase, layout::kLimiterBase)) << "delays, seed " << seed;
    EXPECT_TRUE(same(layout::kGainBase, layout::kMixerBase)) << "gains, seed " << seed;
    EXPECT_TRUE(same(layout::kSourceBase, layout::kImageSize)) << "source, seed " << seed;
  }
}

}  // namespace
}  // namespace kelp::eq
