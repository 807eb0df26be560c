/*
 * Tests ParseFilterSettings and PreampChannelGain: one line per filter type, whole files in the
 * forms common tools write, each error message, clipping, and arbitrary bytes. Most cases check
 * the biquad's type, its rounded frequency and gain, and the quality code that KeptQuality works
 * out the way the amplifier truncates.
 */
#include "filter_import.h"

#include <gtest/gtest.h>

#include <string>

namespace kelp::kelpctl {
namespace {

struct Good {
  std::string line;
  AmpBiquad::BiquadType type;
  int frequency;
  float gain;
  int qualityCode;  // what the amplifier keeps: trunc(100 * quality) in single precision
};

// Multiplies in float, not double, so the test sees the same rounding as the amplifier's
// single-precision truncation.
int KeptQuality(float q) { return static_cast<int>(100.0f * q); }

TEST(FilterImport, EveryTypeMapsOntoAnAmplifierType) {
  // Types without Q, or with Q left out, expect code 71 from 0.707. Filter 21's colon is its own
  // token; its 1000,5 reads 1000.5 and rounds to 1001, and Q 0,01 is the lowest code, 1.
  const Good cases[] = {
      {"Filter  1: ON  PK       Fc   100.0 Hz  Gain  -3.0 dB  Q  2.00", AmpBiquad::EQUALIZER, 100,
       -3.0f, 200},
      {"Filter  2: ON  LS       Fc    60.0 Hz  Gain   4.0 dB", AmpBiquad::LOWSHELV2, 60, 4.0f, 71},
      {"Filter  3: ON  LS 6dB   Fc    60.0 Hz  Gain   4.0 dB", AmpBiquad::LOWSHELV1, 60, 4.0f, 71},
      {"Filter  4: ON  LS 12dB  Fc    60.0 Hz  Gain   4.0 dB", AmpBiquad::LOWSHELV2, 60, 4.0f, 71},
      {"Filter  5: ON  LSC      Fc    60.0 Hz  Gain   4.0 dB  Q 0.90", AmpBiquad::LOWSHELV2, 60,
       4.0f, 90},
      {"Filter  6: ON  HS       Fc  8000 Hz  Gain  -2.5 dB", AmpBiquad::HIGHSHELV2, 8000, -2.5f,
       71},
      {"Filter  7: ON  HS 6dB   Fc  8000 Hz  Gain  -2.5 dB", AmpBiquad::HIGHSHELV1, 8000, -2.5f,
       71},
      {"Filter  8: ON  HS 12dB  Fc  8000 Hz  Gain  -2.5 dB", AmpBiquad::HIGHSHELV2, 8000, -2.5f,
       71},
      {"Filter  9: ON  HSC      Fc  8000 Hz  Gain  -2.5 dB  Q 1.2", AmpBiquad::HIGHSHELV2, 8000,
       -2.5f, 120},
      {"Filter 10: ON  LP       Fc   90.0 Hz", AmpBiquad::LOWPASS2, 90, 0, 71},
      {"Filter 11: ON  LPQ      Fc   90.0 Hz  Q  0.50", AmpBiquad::LOWPASS2, 90, 0, 50},
      {"Filter 12: ON  LP1      Fc   90.0 Hz", AmpBiquad::LOWPASS1, 90, 0, 71},
      {"Filter 13: ON  HP       Fc   20.0 Hz", AmpBiquad::HIGHPASS2, 20, 0, 71},
      {"Filter 14: ON  HPQ      Fc   20.0 Hz  Q  0.29", AmpBiquad::HIGHPASS2, 20, 0, 29},
      {"Filter 15: ON  HP1      Fc   20.0 Hz", AmpBiquad::HIGHPASS1, 20, 0, 71},
      {"Filter 16: ON  AP       Fc  200.0 Hz  Q  0.58", AmpBiquad::ALLPASS2, 200, 0, 58},
      {"Filter 17: ON  AP       Fc  200.0 Hz", AmpBiquad::ALLPASS2, 200, 0, 71},
      {"Filter 18: ON  BP       Fc 1000 Hz  Q 10.23", AmpBiquad::BANDPASS2, 1000, 0, 1023},
      // Rounding to the amplifier's steps: 0.5 dB, whole hertz, Q to 0.01.
      {"Filter 19: ON  PK       Fc   38.50 Hz  Gain  -6.80 dB  Q  4.274", AmpBiquad::EQUALIZER, 39,
       -7.0f, 427},
      {"Filter 20: ON  PK       Fc   52.2 Hz  Gain  +3.2 dB  Q  0.07", AmpBiquad::EQUALIZER, 52,
       3.0f, 7},
      // Decimal commas, a colon apart, units left out, extreme values.
      {"Filter 21 : ON PK Fc 1000,5 Gain -12 Q 0,01", AmpBiquad::EQUALIZER, 1001, -12.0f, 1},
      {"Filter 22: ON PK Fc 65535 Hz Gain 12.0 dB Q 1", AmpBiquad::EQUALIZER, 65535, 12.0f, 100},
  };
  // Each case is parsed as a whole one-line file, so every biquad's line is 1.
  for (const auto& c : cases) {
    auto r = ParseFilterSettings(c.line);
    ASSERT_TRUE(r) << c.line << ": " << r.error().Message();
    ASSERT_EQ(r->biquads.size(), 1u) << c.line;
    const ImportedBiquad& b = r->biquads.front();
    EXPECT_EQ(b.type, c.type) << c.line;
    EXPECT_EQ(b.frequency, c.frequency) << c.line;
    EXPECT_EQ(b.gain, c.gain) << c.line;
    EXPECT_EQ(KeptQuality(b.quality), c.qualityCode) << c.line;
    // qualityShown is the kept code over 100, not the Q as written: 4.274 shows as 4.27.
    EXPECT_DOUBLE_EQ(b.qualityShown, c.qualityCode / 100.0) << c.line;
    EXPECT_EQ(b.line, 1) << c.line;
  }
}

// Every quality code survives the amplifier's single-precision trunc(100 * q).
TEST(FilterImport, EveryQualityStepIsKeptExactly) {
  // BP requires Q, so each code from 1 to 1023 goes through its own parse.
  for (int code = 1; code <= 1023; ++code) {
    // Zero-pads the hundredths: code 7 gives "0.07" and code 1023 gives "10.23".
    const std::string line = "Filter 1: ON BP Fc 100 Hz Q " + std::to_string(code / 100) + "." +
                             (code % 100 < 10 ? "0" : "") + std::to_string(code % 100);
    auto r = ParseFilterSettings(line);
    ASSERT_TRUE(r) << line;
    EXPECT_EQ(KeptQuality(r->biquads.front().quality), code) << line;
  }
}

TEST(FilterImport, WholeFileKeepsOrderSkipsOffAndOtherLines) {
  const std::string text =
      "\xEF\xBB\xBF"
      "Filter Settings file\r\n"
      "\r\n"
      "Room EQ V5.20\r\n"
      "Notes:Filter 3 was turned off by hand\r\n"
      "Equaliser: Generic\r\n"
      "Filter  1: ON  PK       Fc   100.0 Hz  Gain  -3.0 dB  Q  2.00\r\n"
      "Filter  2: OFF PK       Fc   200.0 Hz  Gain  -3.0 dB  Q  2.00\r\n"
      "Filter  3: OFF None\r\n"
      "Filter  4: ON  None\r\n"
      "Filter  5: ON  HP       Fc    25.0 Hz\r\n";
  auto r = ParseFilterSettings(text);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->biquads.size(), 2u);
  EXPECT_EQ(r->biquads[0].line, 6);
  EXPECT_EQ(r->biquads[0].source, "PK");
  EXPECT_EQ(r->biquads[1].line, 10);
  EXPECT_EQ(r->biquads[1].type, AmpBiquad::HIGHPASS2);
  // With no Preamp line the preamp stays empty.
  EXPECT_FALSE(r->preamp);
}

TEST(FilterImport, BadOrUnsupportedLinesNameTheirLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"Filter 1: ON NO Fc 100 Hz", "line 2: NO (notch) filters have no amplifier filter type"},
      {"Filter 1: ON NOTCH Fc 100 Hz Q 5",
       "line 2: NOTCH (notch) filters have no amplifier filter type"},
      {"Filter 1: ON XO Fc 100 Hz", "line 2: filter type \"XO\" is not supported"},
      {"Filter 1: ON LS 24dB Fc 100 Hz Gain 3 dB",
       "line 2: filter type \"LS 24dB\" is not supported"},
      {"Filter 1: MAYBE PK Fc 100 Hz", "line 2: expected ON or OFF, found \"MAYBE\""},
      {"Filter 1:", "line 2: missing ON or OFF"},
      {"Filter 1: ON", "line 2: missing filter type"},
      {"Filter 1: ON PK Gain -3 dB Q 2", "line 2: missing Fc"},
      {"Filter 1: ON PK Fc 100 Hz Q 2", "line 2: missing Gain"},
      {"Filter 1: ON PK Fc 100 Hz Gain -3 dB", "line 2: missing Q"},
      {"Filter 1: ON HPQ Fc 100 Hz", "line 2: missing Q"},
      {"Filter 1: ON PK Fc abc Hz Gain -3 dB Q 2", "line 2: Fc value \"abc\" is not a number"},
      {"Filter 1: ON PK Fc 100 Hz Gain -3 dB Q", "line 2: Q has no value"},
      {"Filter 1: ON PK Fc 100 Hz Gain -3 dB Q 2 BW 3",
       "line 2: BW is read in octaves only (\"BW Oct N\")"},
      {"Filter 1: ON PK Fc 100 Hz Gain -3 dB Q 2 BW Oct 1",
       "line 2: both Q and BW given; give one"},
      {"Filter 1: ON PK Fc 100 Hz Gain -3 dB BW Oct 0",
       "line 2: BW Oct 0 is outside 0..16 octaves"},
      {"Filter 1: ON PK Fc 100 Hz Gain -3 dB BW Oct", "line 2: BW has no value"},
      {"Filter 1: ON PK Fc 100 Hz Gain -3 dB Q 2 Slope 3", "line 2: unexpected \"Slope\""},
      {"Filter 1: ON PK Fc 100 Hz Gain -3 dB BW Oct 0.05",
       "line 2: Q 28.85 is outside the amplifier's 0.01..10.23"},
      {"Preamp: loud", "line 2: Preamp value \"loud\" is not a number"},
      {"Preamp: -3 dB extra", "line 2: unexpected \"extra\""},
      {"Filter 1: ON PK Fc 100 Hz Gain -12.5 dB Q 2",
       "line 2: Gain -12.5 dB is outside the amplifier's -12..+12 dB"},
      {"Filter 1: ON PK Fc 100 Hz Gain -3 dB Q 10.3",
       "line 2: Q 10.3 is outside the amplifier's 0.01..10.23"},
      {"Filter 1: ON PK Fc 100 Hz Gain -3 dB Q 0.004",
       "line 2: Q 0.004 is outside the amplifier's 0.01..10.23"},
      {"Filter 1: ON HP Fc 70000 Hz", "line 2: Fc 70000 Hz is outside the amplifier's 1..65535 Hz"},
      {"Filter 1: ON HP Fc 0.2 Hz", "line 2: Fc 0.2 Hz is outside the amplifier's 1..65535 Hz"},
      {"Filter 1x: ON HP Fc 20 Hz", "line 2: expected \"Filter N:\""},
      {"Filter 1 ON HP Fc 20 Hz", "line 2: expected \"Filter N:\""},
  };
  for (const auto& [line, want] : cases) {
    // A good filter first: one bad line fails the whole file.
    auto r =
        ParseFilterSettings("Filter 0: ON HP Fc 20 Hz\n" + line + "\nFilter 2: ON LP Fc 90 Hz\n");
    // The good first line does not save the file: any error discards every parsed filter.
    ASSERT_FALSE(r) << line;
    EXPECT_EQ(r.error().Message(), want) << line;
  }
}

TEST(FilterImport, FilesWithoutActiveFiltersOrWithTooManyFail) {
  // Empty text has no Filter line at all, unlike a file whose Filter lines are all OFF or None.
  EXPECT_EQ(ParseFilterSettings("").error().Message(), "no \"Filter N:\" lines found");
  EXPECT_EQ(ParseFilterSettings("Filter Settings file\nEqualiser: Generic\n").error().Message(),
            "no \"Filter N:\" lines found");
  EXPECT_EQ(ParseFilterSettings("Filter 1: OFF None\nFilter 2: OFF PK Fc 1 Hz Gain 0 dB Q 1\n")
                .error()
                .Message(),
            "every filter is OFF; nothing to send");
  std::string many;
  // Filling the channel exactly passes; the expected message implies kMaxFilters is 38, so the
  // 39th active line fails.
  for (int i = 1; i <= kMaxFilters; ++i)
    many += "Filter " + std::to_string(i) + ": ON HP Fc 20 Hz\n";
  auto full = ParseFilterSettings(many);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->biquads.size(), static_cast<std::size_t>(kMaxFilters));
  many += "Filter 39: ON HP Fc 20 Hz\n";
  EXPECT_EQ(ParseFilterSettings(many).error().Message(),
            "line 39: more than 38 active filters; a channel holds 38");
}

// The three forms the common tools publish.
TEST(FilterImport, AutoEqFileKeepsItsPreamp) {
  const std::string text =
      "Preamp: -6.1 dB\n"
      "Filter 1: ON LSC Fc 105 Hz Gain 6.4 dB Q 0.70\n"
      "Filter 2: ON PK Fc 2763 Hz Gain -3.2 dB Q 1.62\n"
      "Filter 3: ON HSC Fc 10000 Hz Gain 2.1 dB Q 0.70\n";
  auto r = ParseFilterSettings(text);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_TRUE(r->preamp);
  EXPECT_EQ(r->preamp->line, 1);
  EXPECT_DOUBLE_EQ(r->preamp->db, -6.1);
  ASSERT_EQ(r->biquads.size(), 3u);
  EXPECT_EQ(r->biquads[0].type, AmpBiquad::LOWSHELV2);
  EXPECT_EQ(r->biquads[0].gain, 6.5f);
  EXPECT_EQ(r->biquads[2].line, 4);
}

TEST(FilterImport, EqualizerApoLinesWithAndWithoutNumbers) {
  const std::string text =
      "# headphone correction\n"
      "Preamp: -2.5 dB\n"
      "Preamp:-1dB\n"
      "Filter: ON PK Fc 7738 Hz Gain -2.5 dB Q 3.79\n"
      "Filter 2: ON PK Fc 120Hz Gain 1.5dB Q 0.9\n"
      "Filter : OFF PK Fc 50 Hz Gain 1 dB Q 1\n";
  auto r = ParseFilterSettings(text);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_TRUE(r->preamp);
  EXPECT_EQ(r->preamp->line, 2);
  EXPECT_DOUBLE_EQ(r->preamp->db, -3.5);  // the program adds its Preamp lines up
  ASSERT_EQ(r->biquads.size(), 2u);
  // The unnumbered Filter line counts like a numbered one.
  EXPECT_EQ(r->biquads[0].frequency, 7738);
  EXPECT_EQ(r->biquads[0].gain, -2.5f);
  EXPECT_DOUBLE_EQ(r->biquads[0].qualityShown, 3.79);
  EXPECT_EQ(r->biquads[1].frequency, 120);
  EXPECT_EQ(r->biquads[1].line, 5);
}

TEST(FilterImport, EqualizerApoRoutingCommandsAreRefusedByLine) {
  const std::string text =
      "Device: Speakers\n"
      "Channel: L\n"
      "Filter: ON PK Fc 100 Hz Gain -2 dB Q 1\n"
      "Include: other.txt\n"
      "copy: L=R\n"
      "GraphicEQ: 25 -1; 40 0\n";
  auto r = ParseFilterSettings(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "Equalizer APO commands other than Filter and Preamp are not supported: "
            "line 1: \"Device:\", line 2: \"Channel:\", line 4: \"Include:\", "
            "line 5: \"copy:\", line 6: \"GraphicEQ:\"");
}

TEST(FilterImport, BandwidthInOctavesBecomesQ) {
  // Code 0 marks a case that must fail, since "1/3" is no number. 1 octave gives Q 1.414 (141) and
  // 2 gives 0.667 (67); 0.167 and 0.1666667 land on different codes, 863 and 865.
  const std::pair<std::string, int> cases[] = {
      {"1", 141}, {"0.167", 863}, {"0.1666667", 865}, {"2", 67}, {"1/3", 0}};
  for (const auto& [bw, code] : cases) {
    const std::string line = "Filter 1: ON PK Fc 250.0 Hz Gain 1.0 dB  BW Oct " + bw;
    auto r = ParseFilterSettings(line);
    if (code == 0) {
      EXPECT_FALSE(r) << line;
      continue;
    }
    ASSERT_TRUE(r) << line << ": " << r.error().Message();
    EXPECT_EQ(KeptQuality(r->biquads[0].quality), code) << line;
    // bandwidthOctaves is kept because PK uses the Q it set.
    EXPECT_GT(r->biquads[0].bandwidthOctaves, 0) << line;
  }
}

TEST(FilterImport, ClipClampsAndListsEachLine) {
  const std::string text =
      "Filter 1: ON PK Fc 100 Hz Gain 14 dB Q 2\n"
      "Filter 2: ON PK Fc 200 Hz Gain -3 dB Q 2\n"
      "Filter 3: ON PK Fc 300 Hz Gain -20 dB BW Oct 0.05\n";
  EXPECT_FALSE(ParseFilterSettings(text));
  auto r = ParseFilterSettings(text, ImportOptions{.clip = true});
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->biquads.size(), 3u);
  EXPECT_EQ(r->biquads[0].gain, 12.0f);
  EXPECT_EQ(r->biquads[2].gain, -12.0f);
  EXPECT_EQ(KeptQuality(r->biquads[2].quality), 1023);
  EXPECT_EQ(r->clamped, (std::vector<std::string>{"line 1: Gain 14 dB clamped to +12 dB",
                                                  "line 3: Gain -20 dB clamped to -12 dB",
                                                  "line 3: Q 28.85 clamped to 10.23"}));
}

TEST(FilterImport, PreampBecomesAWholeDbGainTowardMoreAttenuation) {
  const std::pair<double, int> cases[] = {{-6.1, -7}, {-6.0, -6}, {-0.4, -1},
                                          {2.5, 2},   {0.0, 0},   {-5.9999999999, -6}};
  // Each level floors toward more attenuation, so -0.4 goes to -1 and 2.5 to 2.
  for (const auto& [db, gain] : cases) EXPECT_EQ(PreampChannelGain(db), gain) << db;
}

TEST(FilterImport, ArbitraryBytesNeverCrash) {
  std::string junk;
  // Deterministic bytes; 50-byte slices taken every 97 bytes follow "ON", and each must be refused
  // without crashing.
  for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 131 + 7) % 256));
  for (std::size_t cut = 0; cut < junk.size(); cut += 97) {
    auto r = ParseFilterSettings("Filter 1: ON " + junk.substr(cut, 50));
    EXPECT_FALSE(r);
  }
}

}  // namespace
}  // namespace kelp::kelpctl
