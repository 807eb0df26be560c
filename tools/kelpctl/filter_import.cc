/*
 * Turns filter-settings text into amplifier biquads one line at a time. ParseFilterSettings splits
 * the text into lines and tokens, sums Preamp lines, gathers Equalizer APO routing commands to
 * refuse together after the loop, and hands each Filter line's body to ParseFilter. ParseFilter
 * finds the type in kRules, reads Fc, Gain, Q or BW Oct pairs, then checks them against the amp
 * ranges and rounds them to the amplifier's steps. The first malformed line ends the parse with an
 * error naming it, and ParseFilterSettings prefixes ParseFilter's clamp notes with the line
 * number.
 */
#include "filter_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <sstream>

namespace kelp::kelpctl {
namespace {

// Used whenever a type takes no Q or its Q is left out; it rounds to code 71, shown as 0.71.
constexpr double kButterworthQ = 0.707;

// What a type reads: kGain and kGainQ require and use Gain, kGainQ and kQ use a given Q; a Gain or
// Q on a type that wants neither is still parsed but then dropped.
enum class Needs { kNothing, kGain, kGainQ, kQ };

struct TypeRule {
  std::string_view name;  // as the file writes it, slope included
  AmpBiquad::BiquadType type;
  Needs needs;
  // Whether a missing Q (with no BW) fails the line; when false, kButterworthQ stands in.
  bool qRequired;
};

// Matched by exact, case-sensitive name, after ParseFilter has joined an LS or HS with a separate
// slope token.
constexpr TypeRule kRules[] = {
    {"PK", AmpBiquad::EQUALIZER, Needs::kGainQ, true},
    {"LS", AmpBiquad::LOWSHELV2, Needs::kGainQ, false},
    {"LS 12dB", AmpBiquad::LOWSHELV2, Needs::kGainQ, false},
    {"LSC", AmpBiquad::LOWSHELV2, Needs::kGainQ, true},
    {"LS 6dB", AmpBiquad::LOWSHELV1, Needs::kGain, false},
    {"HS", AmpBiquad::HIGHSHELV2, Needs::kGainQ, false},
    {"HS 12dB", AmpBiquad::HIGHSHELV2, Needs::kGainQ, false},
    {"HSC", AmpBiquad::HIGHSHELV2, Needs::kGainQ, true},
    {"HS 6dB", AmpBiquad::HIGHSHELV1, Needs::kGain, false},
    {"LP", AmpBiquad::LOWPASS2, Needs::kNothing, false},
    {"LPQ", AmpBiquad::LOWPASS2, Needs::kQ, true},
    {"LP1", AmpBiquad::LOWPASS1, Needs::kNothing, false},
    {"HP", AmpBiquad::HIGHPASS2, Needs::kNothing, false},
    {"HPQ", AmpBiquad::HIGHPASS2, Needs::kQ, true},
    {"HP1", AmpBiquad::HIGHPASS1, Needs::kNothing, false},
    {"AP", AmpBiquad::ALLPASS2, Needs::kQ, false},
    {"BP", AmpBiquad::BANDPASS2, Needs::kQ, true},
};

// The line's words; a leading "Word:value" is split after its colon ("Preamp:-6.1dB").
std::vector<std::string> Tokens(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  // Splits on any whitespace, so runs of spaces and the '\r' of CRLF files disappear.
  for (std::string t; in >> t;) out.push_back(t);
  // Only a first token that starts with a letter and has text after its colon is split:
  // "Notes:Filter" gives "Notes:" and "Filter", while "Filter:" and "12:" stay whole.
  if (!out.empty() && std::isalpha(static_cast<unsigned char>(out[0][0]))) {
    const std::size_t colon = out[0].find(':');
    if (colon != std::string::npos && colon + 1 < out[0].size()) {
      out.insert(out.begin() + 1, out[0].substr(colon + 1));
      out[0].resize(colon + 1);
    }
  }
  return out;
}

// A decimal number; a comma stands for the decimal point when there is no point, as
// exports written under a European locale have it.
std::optional<double> Number(std::string s) {
  // Only the first comma is replaced, and only when there is no point: "1000,5" reads 1000.5,
  // while "1,000.5" keeps its comma and fails.
  if (s.find('.') == std::string::npos) {
    if (auto c = s.find(','); c != std::string::npos) s[c] = '.';
  }
  double v = 0;
  const char* b = s.data();
  // from_chars takes no leading plus, so one is stepped over: "+3.2" reads 3.2.
  if (!s.empty() && s[0] == '+') ++b;
  auto [p, ec] = std::from_chars(b, s.data() + s.size(), v);
  // The whole string must be consumed, so "100Hz" or "1/3" fails; infinities, NaN and out-of-range
  // values fail too.
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Equalizer APO's commands other than Filter and Preamp.
constexpr std::string_view kApoCommands[] = {
    "Channel", "Include", "Device", "Copy", "GraphicEQ", "Convolution", "Delay",
    "Eval",    "If",      "ElseIf", "Else", "EndIf",     "Stage",       "LoudnessCorrection",
};

// ASCII case-insensitive equality, so "copy" matches "Copy"; an empty word matches no command.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The command word of "Word: ..." or "Word : ...", without the colon; empty otherwise.
std::string_view CommandWord(const std::vector<std::string>& t) {
  if (t.empty()) return {};
  std::string_view w = t[0];
  // A lone ":" is no command word; the returned view points into t[0] and is valid only while t
  // lives.
  if (w.size() > 1 && w.back() == ':') return w.substr(0, w.size() - 1);
  if (t.size() >= 2 && t[1] == ":") return w;
  return {};
}

// "12:" (or "12" with the colon as a token of its own).
bool IsFilterNumber(std::string_view s) {
  // A bare ":" strips to empty and is refused, as is "1x:".
  if (!s.empty() && s.back() == ':') s.remove_suffix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Where the filter's own text starts after "Filter:", "Filter N:" or "Filter N :";
// nullopt when the line is no filter line at all (such as "Filter Settings file"), 0 for a
// filter line whose head is malformed.
std::optional<std::size_t> FilterBody(const std::vector<std::string>& t) {
  if (t.empty()) return std::nullopt;
  // The value is the index of the ON/OFF token; 0 can never be that index, so it marks a malformed
  // head.
  if (t[0] == "Filter:") return 1;
  if (t[0] != "Filter" || t.size() < 2) return std::nullopt;
  if (t[1] == ":") return 2;
  // A second word not starting with a digit, as in "Filter Settings file", makes the line plain
  // text to skip.
  if (!std::isdigit(static_cast<unsigned char>(t[1][0]))) return std::nullopt;
  // "Filter 12:" gives 2, "Filter 12 :" gives 3, while "Filter 1x:" and "Filter 1 ON" give 0.
  if (!IsFilterNumber(t[1])) return 0;
  if (t[1].back() == ':') return 2;
  return t.size() >= 3 && t[2] == ":" ? 3 : 0;
}

// A value token, with its unit written on or after it ("100Hz", "100 Hz").
std::optional<double> Value(const std::vector<std::string>& t, std::size_t& i,
                            std::string_view unit) {
  // Advances i past the value, and past the unit too when it stands as the next token; a unit
  // stuck on the end is stripped only if something remains, so "Hz" alone fails as a number.
  std::string v = t[i++];
  if (!unit.empty() && v.size() > unit.size() && v.ends_with(unit))
    v.resize(v.size() - unit.size());
  else if (!unit.empty() && i < t.size() && t[i] == unit)
    ++i;
  return Number(v);
}

// 1 octave gives r = 2 and Q = 1.414, code 141; 0.05 octaves gives about 28.85. As n nears 0, r -
// 1 nears 0 and Q grows without bound, or is infinite once 2^n rounds to 1.
double QualityOfOctaves(double n) {
  const double r = std::pow(2.0, n);
  return std::sqrt(r) / (r - 1);
}

// ParseFilter's result, before the caller adds the line number.
struct Parsed {
  std::optional<ImportedBiquad> biquad;  // empty for a filter that is off
  std::vector<std::string> clamped;      // without the line number
};

// Parses the part after "Filter N:".
Result<Parsed> ParseFilter(const std::vector<std::string>& t, std::size_t i,
                           const ImportOptions& options) {
  auto fail = [](std::string why) { return Error(std::move(why)); };
  // OFF returns an empty Parsed without reading on, so the rest of an OFF line is never checked.
  if (i >= t.size()) return fail("missing ON or OFF");
  if (t[i] == "OFF") return Parsed{};
  if (t[i] != "ON") return fail(fmt::format("expected ON or OFF, found \"{}\"", t[i]));
  if (++i >= t.size()) return fail("missing filter type");
  std::string type = t[i++];
  if (type == "None") return Parsed{};
  // Joins a slope written as its own token ("LS 6dB"); any digit-led word ending in dB qualifies,
  // so "LS 24dB" is joined and then refused as unknown.
  if ((type == "LS" || type == "HS") && i < t.size() && t[i].size() > 2 &&
      t[i].substr(t[i].size() - 2) == "dB" && std::isdigit(static_cast<unsigned char>(t[i][0]))) {
    type += " " + t[i++];
  }
  if (type == "NO" || type == "NOTCH")
    return fail(fmt::format("{} (notch) filters have no amplifier filter type", type));
  const TypeRule* rule = nullptr;
  for (const auto& r : kRules) {
    if (r.name == type) rule = &r;
  }
  if (!rule) return fail(fmt::format("filter type \"{}\" is not supported", type));

  std::optional<double> fc, gain, q, octaves;
  // Reads key/value pairs to the end of the line; a key given twice keeps its last value.
  while (i < t.size()) {
    const std::string& key = t[i++];
    // BW must be followed by Oct, which is skipped so the value comes next.
    if (key == "BW") {
      if (i >= t.size() || t[i] != "Oct") return fail("BW is read in octaves only (\"BW Oct N\")");
      ++i;
    }
    std::optional<double>* slot = key == "Fc"     ? &fc
                                  : key == "Gain" ? &gain
                                  : key == "Q"    ? &q
                                  : key == "BW"   ? &octaves
                                                  : nullptr;
    if (!slot) return fail(fmt::format("unexpected \"{}\"", key));
    if (i >= t.size()) return fail(fmt::format("{} has no value", key));
    // Copied before Value moves i, so the error quotes the value token as written.
    const std::string text = t[i];
    auto v = Value(t, i, key == "Fc" ? "Hz" : key == "Gain" ? "dB" : "");
    if (!v) return fail(fmt::format("{} value \"{}\" is not a number", key, text));
    *slot = v;
  }
  if (!fc) return fail("missing Fc");
  const bool wantsGain = rule->needs == Needs::kGain || rule->needs == Needs::kGainQ;
  const bool wantsQ = rule->needs == Needs::kGainQ || rule->needs == Needs::kQ;
  if (q && octaves) return fail("both Q and BW given; give one");
  // Checked whenever BW is given, even for types that ignore Q; 0 or less, or above 16, fails.
  if (octaves) {
    if (!(*octaves > 0) || *octaves > 16)
      return fail(fmt::format("BW Oct {} is outside 0..16 octaves", *octaves));
    q = QualityOfOctaves(*octaves);
  }
  if (wantsGain && !gain) return fail("missing Gain");
  if (rule->qRequired && !q) return fail("missing Q");

  Parsed out;
  ImportedBiquad b;
  b.source = type;
  b.type = rule->type;
  b.bandwidthOctaves = wantsQ && octaves ? *octaves : 0;
  // Rounded before the range check, so 0.2 Hz becomes 0 and fails while the message quotes 0.2;
  // 38.5 becomes 39.
  const double f = std::round(*fc);
  if (!amp::Contains(amp::kFrequency, f)) return fail(amp::OutOfRange(amp::kFrequency, *fc, "Fc"));
  b.frequency = static_cast<int>(f);
  if (wantsGain) {
    // Range-checked before rounding to 0.5 dB: -6.8 doubles to -13.6, rounds to -14 and halves to
    // -7; 6.4 becomes 6.5.
    double g = *gain;
    if (auto bad = amp::Check(amp::kFilterGain, g, "Gain")) {
      if (!options.clip) return fail(*bad);
      g = std::clamp(g, amp::kFilterGain.min, amp::kFilterGain.max);
      out.clamped.push_back(fmt::format("Gain {} dB clamped to {:+} dB", *gain, g));
    }
    b.gain = static_cast<float>(std::round(g * 2) / 2);
  }
  const double quality = wantsQ && q ? *q : kButterworthQ;
  // The clamp keeps a huge or infinite Q from a tiny bandwidth inside lround's range; a negative Q
  // becomes -100 and fails. The check uses the rounded code, so 0.004 (code 0) fails while 10.234
  // (code 1023) passes.
  long code = std::lround(std::clamp(quality, -1.0, 1e6) * 100);
  if (!amp::Contains(amp::kQuality, static_cast<double>(code) / 100)) {
    // A quality computed from a bandwidth is shown to four digits.
    if (!options.clip)
      return fail(amp::OutOfRange(amp::kQuality, std::stod(fmt::format("{:.4g}", quality))));
    // Clamps the code, not the raw quality, so 28.85 ends as 1023, shown as 10.23.
    code = std::clamp(code, std::lround(amp::kQuality.min * 100),
                      std::lround(amp::kQuality.max * 100));
    out.clamped.push_back(
        fmt::format("Q {:.4g} clamped to {:.2f}", quality, static_cast<double>(code) / 100));
  }
  // The float sent is built from the code so that the amplifier's trunc(quality * 100) gives the
  // code back; the tests check every code from 1 to 1023.
  b.quality = amp::QualityForCode(static_cast<int>(code));
  b.qualityShown = static_cast<double>(code) / 100;
  out.biquad = b;
  return out;
}

// "Preamp: -6.1 dB" from its tokens.
Result<double> ParsePreamp(const std::vector<std::string>& t) {
  // Called only after CommandWord matched Preamp, so t[0] exists; the value is at 1 for "Preamp:"
  // and at 2 for "Preamp" ":".
  std::size_t i = t[0].back() == ':' ? 1 : 2;
  if (i >= t.size()) return Error("Preamp has no value");
  const std::string text = t[i];
  auto v = Value(t, i, "dB");
  if (!v) return Error(fmt::format("Preamp value \"{}\" is not a number", text));
  // Any token after the value and its unit fails the line.
  if (i != t.size()) return Error(fmt::format("unexpected \"{}\"", t[i]));
  if (std::fabs(*v) > 1000) return Error(fmt::format("Preamp {} dB is not a level", *v));
  return *v;
}

}  // namespace

Result<FilterFile> ParseFilterSettings(std::string_view text, const ImportOptions& options) {
  FilterFile out;
  std::vector<std::string> unsupported;
  bool anyFilterLine = false;
  int lineNo = 0;
  std::size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;  // a byte-order mark
  // Splits on '\n' only, with a leftover '\r' being whitespace to Tokens; a last line without
  // newline is read, and a trailing newline adds no empty line.
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Counts every line, blank and comment ones included, so numbers match the file.
    ++lineNo;
    const auto t = Tokens(line);
    // Tokens never yields an empty token, so t[0][0] exists.
    if (t.empty() || t[0][0] == '#') continue;
    const std::string_view command = CommandWord(t);
    // Preamp is tested before the APO list and Filter; several Preamp lines add up and the first
    // one's number is kept.
    if (SameWord(command, "Preamp")) {
      auto db = ParsePreamp(t);
      if (!db) return Error(fmt::format("line {}: {}", lineNo, db.error().Message()));
      if (!out.preamp) out.preamp = ImportedPreamp{lineNo, 0};
      out.preamp->db += *db;
      continue;
    }
    bool apo = false;
    for (auto c : kApoCommands) apo = apo || SameWord(command, c);
    // Gathered rather than returned, so one error after the loop names them all; a bad Filter line
    // further down still returns first.
    if (apo) {
      unsupported.push_back(fmt::format("line {}: \"{}:\"", lineNo, command));
      continue;
    }
    const auto body = FilterBody(t);
    if (!body) continue;
    // Set for OFF and None lines too, which tells "no Filter lines" apart from "every filter is
    // OFF".
    anyFilterLine = true;
    if (*body == 0) return Error(fmt::format("line {}: expected \"Filter N:\"", lineNo));
    auto b = ParseFilter(t, *body, options);
    if (!b) return Error(fmt::format("line {}: {}", lineNo, b.error().Message()));
    for (const auto& c : b->clamped) out.clamped.push_back(fmt::format("line {}: {}", lineNo, c));
    if (!b->biquad) continue;
    // Only active filters count toward the limit; the error names the first line past it.
    if (static_cast<int>(out.biquads.size()) == kMaxFilters)
      return Error(fmt::format("line {}: more than {} active filters; a channel holds {}", lineNo,
                               kMaxFilters, kMaxFilters));
    b->biquad->line = lineNo;
    out.biquads.push_back(std::move(*b->biquad));
  }
  // Refusing these commands takes precedence over the empty-file errors below.
  if (!unsupported.empty()) {
    std::string list;
    for (const auto& u : unsupported) list += (list.empty() ? "" : ", ") + u;
    return Error(
        fmt::format("Equalizer APO commands other than Filter and Preamp are not "
                    "supported: {}",
                    list));
  }
  if (!anyFilterLine) return Error("no \"Filter N:\" lines found");
  if (out.biquads.empty()) return Error("every filter is OFF; nothing to send");
  return out;
}

int PreampChannelGain(double db) {
  // A hair of tolerance so that -6.0 written as -5.9999999 stays -6.
  return static_cast<int>(std::floor(db + 1e-9));
}

}  // namespace kelp::kelpctl
