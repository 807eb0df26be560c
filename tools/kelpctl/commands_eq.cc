// Whole-EQ commands: read the amplifier's EQ document, write one, and import the
// filter-settings files of room-measurement programs as one channel's biquads.

#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <optional>

#include "commands.h"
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
  if (doc.is_discarded()) {
    c.Refuse(what, "the server's EQ document is not JSON");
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
  const std::string out = c.JsonOut() ? doc->dump() : doc->dump(2);
  if (outFile.empty()) {
    std::cout << out << std::endl;
    return kExitOk;
  }
  if (!WriteTextFile(outFile, out + "\n")) return kExitBadArgs;
  if (!PrintJson(c, Json{{"file", outFile}, {"bytes", out.size() + 1}}))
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
  // Sent compact: the server reads the document as it comes.
  if (!c.Write("eq put", WriteCode::kEq, doc.dump())) return c.LastExit();
  // The server answers before the amplifier has taken every piece and reports no loss.
  if (!PrintJson(c, Json{{"file", file}, {"sent", true}}))
    std::cout << "EQ sent from " << file << std::endl;
  return kExitOk;
}

namespace {

// Mute and polarity that go with a channel gain: AmpGainSet sets all three at once.
struct ChannelFlags {
  bool mute = false;
  bool invert = false;
};

// The flags a preamp gain is sent with, taken from the command line. The server does not
// report a channel's present mute and polarity; a lookup of them belongs here, filling
// what the command line leaves open.
std::optional<ChannelFlags> FlagsForPreampGain(const EqImportArgs& a) {
  if (!a.mute || !a.invert) return std::nullopt;
  return ChannelFlags{*a.mute, *a.invert};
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
std::optional<PreampPlan> PlanPreamp(const EqImportArgs& a, const FilterFile& f) {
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
  const auto flags = FlagsForPreampGain(a);
  if (!flags) {
    Fail(kExitBadArgs,
         "--preamp gain sets the channel's gain together with its mute and polarity, which "
         "the server does not report: give --mute or --no-mute and --invert or --no-invert; "
         "nothing sent");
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
  auto text = ReadFile(a.file);
  if (!text) return kExitBadArgs;
  auto parsed = ParseFilterSettings(*text, ImportOptions{a.clip});
  if (!parsed)
    return Fail(kExitBadArgs, a.file + ": " + parsed.error().Message() + "; nothing sent");
  const auto preamp = PlanPreamp(a, *parsed);
  if (!preamp) return kExitBadArgs;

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
    if (PrintJson(c, result)) return kExitOk;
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
  if (r->status() != "okay")
    return c.Refuse("eq import", r->status() + (r->error().empty() ? "" : ": " + r->error()));
  result["status"] = r->status();
  if (PrintJson(c, result)) return kExitOk;
  printNotes();
  std::cout << fmt::format("sent {} biquads to channel {}", list.size(), a.channel) << std::endl;
  return kExitOk;
}

}  // namespace kelp::kelpctl
