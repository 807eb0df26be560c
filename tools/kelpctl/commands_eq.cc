// Whole-EQ commands: read the amplifier's EQ document, write one, and import the
// filter-settings files of room-measurement programs as one channel's biquads.

#include <fmt/format.h>

#include <fstream>
#include <iostream>

#include "amp_ranges.h"
#include "commands.h"
#include "filter_import.h"

namespace kelp::kelpctl {

int CmdEqGet(Client& c, const std::string& outFile) {
  auto text = c.Read("eq get", ReadCode::kEq);
  if (!text) return c.LastExit();
  if (text->empty())
    return c.Refuse(
        "eq get",
        "the amplifier returned no EQ: it did not answer, or the link is not open (kelpctl open)");
  const Json doc = Json::parse(*text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return c.Refuse("eq get", "the server's EQ document is not a JSON object");
  const std::string out = doc.dump(2, ' ', false, Json::error_handler_t::replace);
  // "-" names standard output, as for most tools.
  if (outFile.empty() || outFile == "-") {
    if (!SetResult(Json{{"reply", doc}})) std::cout << out << std::endl;
    return kExitOk;
  }
  std::ofstream f(outFile, std::ios::binary | std::ios::trunc);
  f << out << "\n";
  f.close();
  if (!f) return Fail(kExitBadArgs, outFile + ": cannot write the file");
  if (!SetResult(Json{{"file", outFile}, {"bytes", out.size() + 1}, {"reply", doc}}))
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
  auto r = c.Write("eq put", WriteCode::kEq, doc.dump());
  if (!r) return c.LastExit();
  // The server answers before the amplifier has taken every piece and reports no loss.
  if (!SetResult(Json{{"file", file}, {"reply", *r}}))
    std::cout << "EQ sent from " << file << std::endl;
  return kExitOk;
}

int CmdEqImport(Client& c, const std::string& file, int channel, bool dryRun) {
  if (auto bad = amp::Check(amp::kChannel, channel, "--channel"))
    return Fail(kExitBadArgs, "eq import: " + *bad + "; nothing sent");
  auto text = ReadFile(file);
  if (!text) return kExitBadArgs;
  auto biquads = ParseFilterSettings(*text);
  if (!biquads)
    return Fail(kExitBadArgs, file + ": " + biquads.error().Message() + "; nothing sent");

  AmpBiquads req;
  req.set_channel(channel);
  req.set_len(static_cast<int>(biquads->size()));
  Json list = Json::array();
  for (const auto& b : *biquads) {
    AmpBiquad* out = req.add_biquads();
    out->set_channel(channel);
    out->set_ibiquad(req.biquads_size() - 1);
    out->set_frequency(b.frequency);
    out->set_gain(b.gain);
    out->set_quality(b.quality);
    out->set_type(b.type);
    list.push_back(Json{{"slot", out->ibiquad()},
                        {"line", b.line},
                        {"filter", b.source},
                        {"type", AmpBiquad::BiquadType_Name(b.type)},
                        {"frequency", b.frequency},
                        {"gain", b.gain},
                        {"quality", b.qualityShown}});
  }
  if (dryRun) {
    if (SetResult(Json{{"channel", channel}, {"dryRun", true}, {"biquads", list}})) return kExitOk;
    std::cout << fmt::format("channel {}: {} biquads (dry run, nothing sent)\n", channel,
                             list.size());
    for (const auto& b : list) {
      std::cout << fmt::format(
          "  slot {:2}  line {:3}  {:<8} {:<11} {:6} Hz  {:+5.1f} dB  Q {:.2f}\n",
          b["slot"].get<int>(), b["line"].get<int>(), b["filter"].get<std::string>(),
          b["type"].get<std::string>(), b["frequency"].get<int>(), b["gain"].get<float>(),
          b["quality"].get<double>());
    }
    std::cout.flush();
    return kExitOk;
  }
  auto r = c.Call("eq import", &Greeter::Stub::AmpBiquadsSet, req);
  if (!r) return c.LastExit();
  const bool json = SetResult(
      Json{{"channel", channel}, {"dryRun", false}, {"biquads", list}, {"reply", ProtoJson(*r)}});
  if (r->status() != "okay")
    return c.Refuse("eq import", r->status() + (r->error().empty() ? "" : ": " + r->error()));
  if (!json)
    std::cout << fmt::format("sent {} biquads to channel {}", list.size(), channel) << std::endl;
  return kExitOk;
}

}  // namespace kelp::kelpctl
