// Whole-EQ commands: read the amplifier's EQ document, write one, and import the
// filter-settings files of room-measurement programs as one channel's biquads.

#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <optional>

#include "amp_ranges.h"
#include "commands.h"
#include "eq_write_form.h"
#include "filter_import.h"

namespace kelp::kelpctl {

std::optional<Json> ReadEqDocument(Client& c, const char* what) {
  auto text = c.Read(what, ReadCode::kEq);
  if (!text) return std::nullopt;
  if (text->empty()) {
    c.Refuse(
        what,
        "the amplifier returned no EQ: it did not answer, or the link is not open (kelpctl open)");
    return std::nullopt;
  }
  Json doc = Json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    c.Refuse(what, "the server's EQ document is not a JSON object");
    return std::nullopt;
  }
  return doc;
}

bool WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  if (!f) Fail(kExitBadArgs, path + ": cannot write the file");
  return static_cast<bool>(f);
}

int CmdEqGet(Client& c, const std::string& outFile) {
  const auto doc = ReadEqDocument(c, "eq get");
  if (!doc) return c.LastExit();
  const std::string out = doc->dump(2, ' ', false, Json::error_handler_t::replace);
  // "-" names standard output, as for most tools.
  if (outFile.empty() || outFile == "-") {
    if (!SetResult(Json{{"reply", *doc}})) std::cout << out << std::endl;
    return kExitOk;
  }
  if (!WriteTextFile(outFile, out + "\n")) return kExitBadArgs;
  if (!SetResult(Json{{"file", outFile}, {"bytes", out.size() + 1}, {"reply", *doc}}))
    std::cout << "EQ written to " << outFile << std::endl;
  return kExitOk;
}

int CmdEqPut(Client& c, const std::string& file) {
  auto text = ReadFile(file);
  if (!text) return kExitBadArgs;
  const Json doc = Json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return Fail(kExitBadArgs,
                file + ": not an EQ document (a JSON object such as kelpctl eq get prints)");
  // Sent compact, in the form the write takes, so a read-back document restores exactly.
  auto r = c.Write("eq put", WriteCode::kEq, EqWriteForm(doc).dump());
  if (!r) return c.LastExit();
  // The server answers before the amplifier has taken every piece and reports no loss.
  if (!SetResult(Json{{"file", file}, {"reply", *r}}))
    std::cout << "EQ sent from " << file << std::endl;
  return kExitOk;
}

namespace {

// Mute and polarity that go with a channel gain: AmpGainSet sets all three at once.
struct ChannelFlags {
  bool mute = false;
  bool invert = false;
};

// The flags a preamp gain is sent with: the command line's, else what the server knows of
// the channel (a gain set through it or read back since the link opened). nullopt when
// neither tells; a failed state read is reported and leaves c.LastExit() set.
std::optional<ChannelFlags> FlagsForPreampGain(Client& c, const EqImportArgs& a) {
  std::optional<bool> mute = a.mute;
  std::optional<bool> invert = a.invert;
  if (!mute || !invert) {
    const auto state = c.State("eq import");
    if (!state) return std::nullopt;
    for (const ChannelState& ch : state->channels()) {
      const GainState& g = ch.gain();
      const bool known = g.state() == VALUE_SENT || g.state() == VALUE_PENDING;
      if (ch.channel() != a.channel || !known) continue;
      if (!mute) mute = g.mute();
      if (!invert) invert = g.invert();
    }
  }
  if (!mute || !invert) return std::nullopt;
  return ChannelFlags{*mute, *invert};
}

// What becomes of the file's preamp; an empty object when the file has none (or 0 dB).
struct PreampPlan {
  Json json = Json::object();
  std::string text;         // one line for people
  std::optional<int> gain;  // dB, sent before the filters
  ChannelFlags flags;
};

// Refuses (returns nullopt, reported) when the preamp is not zero and no choice was made,
// or when the gain choice lacks mute and polarity.
std::optional<PreampPlan> PlanPreamp(Client& c, const EqImportArgs& a, const FilterFile& f) {
  PreampPlan p;
  if (!f.preamp || f.preamp->db == 0) return p;
  const ImportedPreamp& pre = *f.preamp;
  const int gain = PreampChannelGain(pre.db);
  if (a.preamp.empty()) {
    Fail(kExitBadArgs,
         fmt::format("{}: line {}: Preamp {} dB: choose --preamp gain (channel {} gain {} dB "
                     "before the filters) or --preamp ignore (the filters alone); nothing sent",
                     a.file, pre.line, pre.db, a.channel, gain));
    return std::nullopt;
  }
  p.json = Json{{"line", pre.line}, {"db", pre.db}, {"choice", a.preamp}};
  if (a.preamp == "ignore") {
    p.text = fmt::format("preamp {} dB (line {}): ignored, the filters are sent alone", pre.db,
                         pre.line);
    return p;
  }
  const auto flags = FlagsForPreampGain(c, a);
  if (!flags) {
    if (c.LastExit() == kExitOk)
      Fail(kExitBadArgs,
           fmt::format("--preamp gain sets the channel's gain together with its mute and "
                       "polarity, which the server does not know for channel {}: give --mute "
                       "or --no-mute and --invert or --no-invert; nothing sent",
                       a.channel));
    return std::nullopt;
  }
  p.gain = gain;
  p.flags = *flags;
  p.json["gain"] = gain;
  p.json["mute"] = flags->mute;
  p.json["invert"] = flags->invert;
  p.text = fmt::format(
      "preamp {} dB (line {}): channel {} gain {} dB{}, {}, polarity {}, sent before the "
      "filters",
      pre.db, pre.line, a.channel, gain,
      gain == pre.db ? "" : " (rounded toward more attenuation: the channel gain keeps whole dB)",
      flags->mute ? "muted" : "not muted", flags->invert ? "inverted" : "normal");
  return p;
}

}  // namespace

int CmdEqImport(Client& c, const EqImportArgs& a) {
  if (auto bad = amp::Check(amp::kChannel, a.channel, "--channel"))
    return Fail(kExitBadArgs, "eq import: " + *bad + "; nothing sent");
  auto text = ReadFile(a.file);
  if (!text) return kExitBadArgs;
  auto parsed = ParseFilterSettings(*text, ImportOptions{a.clip});
  if (!parsed)
    return Fail(kExitBadArgs, a.file + ": " + parsed.error().Message() + "; nothing sent");
  const auto preamp = PlanPreamp(c, a, *parsed);
  if (!preamp) return c.LastExit() != kExitOk ? c.LastExit() : kExitBadArgs;

  AmpBiquads req;
  req.set_channel(a.channel);
  req.set_len(static_cast<int>(parsed->biquads.size()));
  Json list = Json::array();
  for (const auto& b : parsed->biquads) {
    AmpBiquad* out = req.add_biquads();
    out->set_channel(a.channel);
    out->set_ibiquad(req.biquads_size() - 1);
    out->set_frequency(b.frequency);
    out->set_gain(b.gain);
    out->set_quality(b.quality);
    out->set_type(b.type);
    Json item = {{"slot", out->ibiquad()},   {"line", b.line},
                 {"filter", b.source},       {"type", AmpBiquad::BiquadType_Name(b.type)},
                 {"frequency", b.frequency}, {"gain", b.gain},
                 {"quality", b.qualityShown}};
    if (b.bandwidthOctaves > 0) item["bandwidthOctaves"] = b.bandwidthOctaves;
    list.push_back(std::move(item));
  }
  Json result = {{"channel", a.channel}};
  if (!preamp->json.empty()) result["preamp"] = preamp->json;
  if (!parsed->clamped.empty()) result["clamped"] = parsed->clamped;
  result["biquads"] = list;

  const auto printNotes = [&] {
    if (!preamp->text.empty()) std::cout << preamp->text << "\n";
    for (const auto& cl : parsed->clamped) std::cout << "clamped: " << cl << "\n";
  };
  if (a.dryRun) {
    result["dryRun"] = true;
    if (SetResult(result)) return kExitOk;
    std::cout << fmt::format("channel {}: {} biquads (dry run, nothing sent)\n", a.channel,
                             list.size());
    printNotes();
    for (const auto& b : list) {
      std::cout << fmt::format(
          "  slot {:2}  line {:3}  {:<8} {:<11} {:6} Hz  {:+5.1f} dB  Q {:.2f}{}\n",
          b["slot"].get<int>(), b["line"].get<int>(), b["filter"].get<std::string>(),
          b["type"].get<std::string>(), b["frequency"].get<int>(), b["gain"].get<float>(),
          b["quality"].get<double>(),
          b.contains("bandwidthOctaves")
              ? fmt::format(" (BW Oct {})", b["bandwidthOctaves"].get<double>())
              : "");
    }
    std::cout.flush();
    return kExitOk;
  }
  if (preamp->gain) {
    AmpGain g;
    g.set_channel(a.channel);
    g.set_gain(static_cast<float>(*preamp->gain));
    g.set_mute(preamp->flags.mute);
    g.set_invert(preamp->flags.invert);
    auto r = c.Call("eq import", &Greeter::Stub::AmpGainSet, g);
    if (!r) return c.LastExit();
    if (r->status() != "okay")
      return c.Refuse("eq import", "preamp gain: " + r->status() +
                                       (r->error().empty() ? "" : ": " + r->error()) +
                                       "; no filters sent");
  }
  auto r = c.Call("eq import", &Greeter::Stub::AmpBiquadsSet, req);
  if (!r) return c.LastExit();
  result["dryRun"] = false;
  result["reply"] = ProtoJson(*r);
  const bool json = SetResult(result);
  if (r->status() != "okay")
    return c.Refuse("eq import", r->status() + (r->error().empty() ? "" : ": " + r->error()));
  if (json) return kExitOk;
  printNotes();
  std::cout << fmt::format("sent {} biquads to channel {}", list.size(), a.channel) << std::endl;
  return kExitOk;
}

}  // namespace kelp::kelpctl
