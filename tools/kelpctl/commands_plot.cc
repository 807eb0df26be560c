// kelpctl eq plot: a picture of what the filter stages do, from the amplifier's EQ or
// from a filter file before it is imported.

#include <fmt/format.h>

#include <iostream>

#include "commands.h"
#include "eq_plot.h"
#include "filter_import.h"

namespace kelp::kelpctl {
namespace {

// Frequency is printed in its shortest form, gain with a sign and one decimal, Q with two
// decimals: slot 3, frequency 1000, gain -3, Q 0.707 give "slot 3  <type>  1000 Hz  -3.0 dB  Q
// 0.71".
std::string StageLabel(int slot, std::string_view type, const Stage& s) {
  return fmt::format("slot {}  {}  {:g} Hz  {:+.1f} dB  Q {:.2f}", slot, type, s.frequency,
                     s.gainDb, s.quality);
}

// Whether the stage can be drawn at `rate`; otherwise why not.
std::optional<std::string> Undrawable(int slot, const ShapeInfo& info, const Stage& s,
                                      double rate) {
  // Written as a negation so that a NaN frequency also fails. The range is open at both ends: at
  // rate 48000, 24000 Hz is refused.
  if (!(s.frequency > 0 && s.frequency < rate / 2))
    return fmt::format("slot {} ({} at {:g} Hz) not drawn: outside 0..{:g} Hz", slot, info.name,
                       s.frequency, rate / 2);
  // Only second-order shapes need a positive Q. A NaN Q fails here too.
  if (info.order == 2 && !(s.quality > 0))
    return fmt::format("slot {} ({}) not drawn: Q {:g}", slot, info.name, s.quality);
  return std::nullopt;
}

// One channel object of the EQ document ("channel", "param.biquad").
ChannelPlot FromDocument(const Json& ch, double rate) {
  ChannelPlot p;
  p.title = fmt::format("Channel {}", ch.value("channel", -1));
  // A channel without an object "param" gets an empty list, so it plots with no stages and only
  // the summary note.
  const Json biquads = ch.contains("param") && ch["param"].is_object()
                           ? ch["param"].value("biquad", Json::array())
                           : Json::array();
  int bypassed = 0;
  for (const auto& b : biquads) {
    if (!b.is_object()) continue;
    const int slot = b.value("iBiquad", 0);
    const int type = b.value("type", 0);
    // Bypassed slots are counted for the summary but never checked or drawn.
    if (b.value("bBypass", 0) != 0) {
      ++bypassed;
      continue;
    }
    const auto info = ShapeOfType(type);
    if (!info) {
      // Types 0 and 1 without a shape are skipped without a note. Only higher unknown types are
      // reported.
      if (type > 1)
        p.notes.push_back(fmt::format("slot {}: unknown type {}, not drawn", slot, type));
      continue;
    }
    const Stage s{info->shape, b.value("frequency", 0.0), b.value("gain", 0.0),
                  b.value("quality", 0.0)};
    if (auto why = Undrawable(slot, *info, s, rate)) {
      p.notes.push_back(*why);
      continue;
    }
    const int order = b.value("order", 0);
    // An order of 0 is taken as not read back and gets no note. The stage is still drawn with the
    // shape's own order.
    if (order != 0 && order != info->order)
      p.notes.push_back(fmt::format("slot {}: order {} read back for {}, drawn as order {}", slot,
                                    order, info->name, info->order));
    p.stages.push_back({s, StageLabel(slot, info->name, s)});
  }
  // Built after the loop because it needs the final counts. It is inserted at the front so that it
  // comes before the per-slot notes.
  p.notes.insert(p.notes.begin(), fmt::format("{} active stages, {} bypassed, at {:g} Hz",
                                              p.stages.size(), bypassed, rate));
  return p;
}

std::optional<ChannelPlot> FromFilterFile(const EqPlotArgs& a) {
  auto text = ReadFile(a.file);
  // ReadFile has already reported the failure, so the caller only returns kExitBadArgs.
  if (!text) return std::nullopt;
  auto parsed = ParseFilterSettings(*text, ImportOptions{a.clip});
  if (!parsed) {
    // Fail's exit code is dropped here; CmdEqPlot turns nullopt into kExitBadArgs itself.
    Fail(kExitBadArgs, a.file + ": " + parsed.error().Message());
    return std::nullopt;
  }
  ChannelPlot p;
  p.title = a.channel ? fmt::format("Channel {}: {}", *a.channel, a.file) : a.file;
  p.notes.push_back(
      fmt::format("{} stages as eq import sends them, at {:g} Hz", parsed->biquads.size(), a.rate));
  if (parsed->preamp && parsed->preamp->db != 0)
    p.notes.push_back(fmt::format("Preamp {} dB not drawn", parsed->preamp->db));
  for (const auto& c : parsed->clamped) p.notes.push_back("clamped " + c);
  // The slot shown is the position in the parsed list, matching how the import fills slots 0, 1, 2
  // and so on.
  for (std::size_t i = 0; i < parsed->biquads.size(); ++i) {
    const ImportedBiquad& b = parsed->biquads[i];
    const auto info = ShapeOfType(b.type);
    if (!info) continue;  // every imported type has a shape
    // qualityShown is drawn, not any other form of the Q.
    const Stage s{info->shape, static_cast<double>(b.frequency), b.gain, b.qualityShown};
    if (auto why = Undrawable(static_cast<int>(i), *info, s, a.rate)) {
      p.notes.push_back(*why);
      continue;
    }
    p.stages.push_back({s, StageLabel(static_cast<int>(i), info->name, s)});
  }
  return p;
}

}  // namespace

int CmdEqPlot(Client& c, const EqPlotArgs& a) {
  std::vector<ChannelPlot> plots;
  if (!a.file.empty()) {
    // A file yields a single channel plot, so --all has nothing to expand.
    if (a.all) return Fail(kExitBadArgs, "eq plot: a filter file is one channel; drop --all");
    auto p = FromFilterFile(a);
    if (!p) return kExitBadArgs;
    plots.push_back(std::move(*p));
  } else {
    if (!a.all && !a.channel)
      return Fail(kExitBadArgs, "eq plot: name a channel (--channel N) or --all");
    const auto doc = ReadEqDocument(c, "eq plot");
    if (!doc) return c.LastExit();
    const Json channels = doc->value("Biquad", Json::array());
    for (const auto& ch : channels) {
      if (!ch.is_object()) continue;
      // The check at 198 guarantees that *a.channel is set whenever a.all is false. Several
      // objects with the same channel number each add a plot.
      if (a.all || ch.value("channel", -1) == *a.channel) plots.push_back(FromDocument(ch, a.rate));
    }
    if (plots.empty())
      return c.Refuse("eq plot",
                      a.all ? "the EQ document holds no biquads"
                            : fmt::format("the EQ document has no channel {}", *a.channel));
  }
  if (!WriteTextFile(a.out, RenderSvg(plots, a.rate))) return kExitBadArgs;
  Json list = Json::array();
  for (const auto& p : plots) list.push_back(Json{{"title", p.title}, {"stages", p.stages.size()}});
  // When SetResult does not take the result (it returns false), a text summary goes to standard
  // output instead.
  if (!SetResult(Json{{"file", a.out}, {"channels", list}})) {
    for (const auto& p : plots)
      std::cout << fmt::format("{}: {} stages drawn", p.title, p.stages.size()) << "\n";
    std::cout << "EQ plot written to " << a.out << std::endl;
  }
  return kExitOk;
}

}  // namespace kelp::kelpctl
