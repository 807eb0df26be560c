#include "filter_import.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <sstream>

namespace kelp::kelpctl {
namespace {

constexpr double kButterworthQ = 0.707;

enum class Needs { kNothing, kGain, kGainQ, kQ };

struct TypeRule {
  std::string_view name;  // as the file writes it, slope included
  AmpBiquad::BiquadType type;
  Needs needs;
  bool qRequired;
};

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

std::vector<std::string> Tokens(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  for (std::string t; in >> t;) out.push_back(t);
  return out;
}

// A decimal number; a comma stands for the decimal point when there is no point, as
// exports written under a European locale have it.
std::optional<double> Number(std::string s) {
  if (s.find('.') == std::string::npos) {
    if (auto c = s.find(','); c != std::string::npos) s[c] = '.';
  }
  double v = 0;
  const char* b = s.data();
  if (!s.empty() && s[0] == '+') ++b;
  auto [p, ec] = std::from_chars(b, s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool IsFilterLine(const std::vector<std::string>& t) {
  return t.size() >= 2 && t[0] == "Filter" && std::isdigit(static_cast<unsigned char>(t[1][0]));
}

// "12:" (or "12" with the colon as a token of its own).
bool IsFilterNumber(std::string_view s) {
  if (!s.empty() && s.back() == ':') s.remove_suffix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Parses the part after "Filter N:"; nullopt for a filter that is off or empty.
Result<std::optional<ImportedBiquad>> ParseFilter(const std::vector<std::string>& t,
                                                  std::size_t i) {
  auto fail = [](std::string why) { return Error(std::move(why)); };
  if (i >= t.size()) return fail("missing ON or OFF");
  if (t[i] == "OFF") return std::optional<ImportedBiquad>{};
  if (t[i] != "ON") return fail(fmt::format("expected ON or OFF, found \"{}\"", t[i]));
  if (++i >= t.size()) return fail("missing filter type");
  std::string type = t[i++];
  if (type == "None") return std::optional<ImportedBiquad>{};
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

  std::optional<double> fc, gain, q;
  while (i < t.size()) {
    const std::string& key = t[i++];
    std::optional<double>* slot = key == "Fc"     ? &fc
                                  : key == "Gain" ? &gain
                                  : key == "Q"    ? &q
                                                  : nullptr;
    if (!slot) return fail(fmt::format("unexpected \"{}\"", key));
    if (i >= t.size()) return fail(fmt::format("{} has no value", key));
    auto v = Number(t[i]);
    if (!v) return fail(fmt::format("{} value \"{}\" is not a number", key, t[i]));
    ++i;
    *slot = v;
    const std::string_view unit = key == "Fc" ? "Hz" : key == "Gain" ? "dB" : "";
    if (!unit.empty() && i < t.size() && t[i] == unit) ++i;
  }
  if (!fc) return fail("missing Fc");
  const bool wantsGain = rule->needs == Needs::kGain || rule->needs == Needs::kGainQ;
  const bool wantsQ = rule->needs == Needs::kGainQ || rule->needs == Needs::kQ;
  if (wantsGain && !gain) return fail("missing Gain");
  if (rule->qRequired && !q) return fail("missing Q");

  ImportedBiquad b;
  b.source = type;
  b.type = rule->type;
  const double f = std::round(*fc);
  if (!amp::Contains(amp::kFrequency, f)) return fail(amp::OutOfRange(amp::kFrequency, *fc, "Fc"));
  b.frequency = static_cast<int>(f);
  if (wantsGain) {
    if (auto bad = amp::Check(amp::kFilterGain, *gain, "Gain")) return fail(*bad);
    b.gain = static_cast<float>(std::round(*gain * 2) / 2);
  }
  const double quality = wantsQ && q ? *q : kButterworthQ;
  const long code = std::lround(quality * 100);
  if (!amp::Contains(amp::kQuality, static_cast<double>(code) / 100))
    return fail(amp::OutOfRange(amp::kQuality, quality));
  b.quality = amp::QualityForCode(static_cast<int>(code));
  b.qualityShown = static_cast<double>(code) / 100;
  return std::optional<ImportedBiquad>{b};
}

}  // namespace

Result<std::vector<ImportedBiquad>> ParseFilterSettings(std::string_view text) {
  std::vector<ImportedBiquad> out;
  bool anyFilterLine = false;
  int lineNo = 0;
  std::size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;  // a byte-order mark
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    const auto t = Tokens(line);
    if (!IsFilterLine(t)) continue;
    anyFilterLine = true;
    // "Filter 12:" or "Filter 12 :"
    std::size_t i = 2;
    if (t[1].back() != ':') i = t.size() >= 3 && t[2] == ":" ? 3 : 0;
    if (i == 0 || !IsFilterNumber(t[1]))
      return Error(fmt::format("line {}: expected \"Filter N:\"", lineNo));
    auto b = ParseFilter(t, i);
    if (!b) return Error(fmt::format("line {}: {}", lineNo, b.error().Message()));
    if (!*b) continue;
    if (static_cast<int>(out.size()) == kMaxFilters)
      return Error(fmt::format("line {}: more than {} active filters; a channel holds {}", lineNo,
                               kMaxFilters, kMaxFilters));
    (*b)->line = lineNo;
    out.push_back(std::move(**b));
  }
  if (!anyFilterLine) return Error("no \"Filter N:\" lines found");
  if (out.empty()) return Error("every filter is OFF; nothing to send");
  return out;
}

}  // namespace kelp::kelpctl
