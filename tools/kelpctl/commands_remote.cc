// Commands that map one to one onto the remote methods of kelp.Greeter. Tuning values
// are checked against the amplifier's ranges (amp_ranges.h) before anything is sent, and
// a value the amplifier keeps otherwise than typed gets a note.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "amp_ranges.h"
#include "commands.h"

namespace kelp::kelpctl {
namespace {

// One shared empty request for every call that takes no arguments.
const google::protobuf::Empty kEmpty;

// A refused argument: nothing was sent.
int Refused(const char* what, const std::string& why) {
  // Exits with kExitBadArgs and appends "; nothing sent", since every caller refuses before any
  // call is made.
  return Fail(kExitBadArgs, std::string(what) + ": " + why + "; nothing sent");
}

// The first range fault among `checks`, each a value with its range.
std::optional<std::string> FirstFault(
    std::initializer_list<std::pair<const amp::Range&, double>> checks) {
  // Checks run in the listed order and stop at the first fault, so later values are not checked.
  // Integer values such as the channel arrive converted to double.
  for (const auto& [range, value] : checks) {
    if (auto bad = amp::Check(range, value)) return bad;
  }
  return std::nullopt;
}

// Notes `name` when the amplifier keeps `kept` instead of the typed `value`.
void NoteKept(const std::string& name, double value, double kept, const std::string& why) {
  // Differences under 1e-6 count as equal, so a gain of 3 truncated to 3 gives no note.
  if (std::fabs(kept - value) < 1e-6) return;
  // Typed values arrive as floats: shown in their shortest float form, 1.4 not 1.39999...
  Note(fmt::format("{} {} is kept as {}: {}", name, static_cast<float>(value), kept, why));
}

// Values the tuning records carry in half units (trunc(2 x)), which the amplifier's
// memory keeps in whole units.
double KeptWhole(float v) { return std::trunc(std::trunc(v + v) / 2); }

// The gain a filter keeps in the block form: (gain + 12) x 2 truncated, in 0.5 dB steps.
double KeptBlockGain(float gain) { return static_cast<int>((gain + 12.0f) * 2.0f) / 2.0 - 12.0; }

// The quality code (Q x 100) nearest to `quality`.
int QualityCode(double quality) { return static_cast<int>(std::lround(quality * 100)); }

// Tuning calls answer "okay" or "fail" with an error text; the request and the reply
// are the result.
int TuningReply(Client& c, const char* what, const google::protobuf::Message& req,
                const std::optional<AmpStatus>& r) {
  if (!r) return c.LastExit();
  // The result holds the request and reply whatever the status. "okay" is printed only when
  // SetResult does not take the result and the call succeeded.
  if (!SetResult(Json{{"request", ProtoJson(req)}, {"reply", ProtoJson(*r)}}) &&
      r->status() == "okay")
    std::cout << "okay" << std::endl;
  // The refusal text is the status, followed by ": " and the error text when there is one.
  if (r->status() != "okay")
    return c.Refuse(what, r->status() + (r->error().empty() ? "" : ": " + r->error()));
  return kExitOk;
}

std::string Upper(std::string s) {
  // The cast to unsigned char keeps std::toupper defined for bytes above 127. Upper-casing lets
  // BiquadTypeFromText match enum names typed in any case.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::toupper(ch); });
  return s;
}

// One filter as FREQUENCY:GAIN:Q:TYPE; nullopt when it is not of that form.
struct FilterText {
  // Parsed by ParseU32, so either decimal or 0x hex is accepted.
  std::uint32_t frequency;
  float gain;
  float quality;
  int type;
};
// "1000:-3:1.41:EQUALIZER" splits into four parts: frequency 1000, gain -3, Q 1.41 and the type by
// name. Any other part count gives nullopt.
std::optional<FilterText> ParseFilterText(const std::string& filter) {
  std::vector<std::string> f;
  std::stringstream in(filter);
  for (std::string part; std::getline(in, part, ':');) f.push_back(part);
  if (f.size() != 4) return std::nullopt;
  const auto freq = ParseU32(f[0]);
  const auto type = BiquadTypeFromText(f[3]);
  float gain = 0, quality = 0;
  const auto num = [](const std::string& s, float& v) {
    // The whole text must be consumed and the result finite. "1.5x" fails on the leftover
    // character, and "inf" and "nan" fail on std::isfinite.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() && std::isfinite(v);
  };
  // Range checks are left to FilterFault; this only checks the form.
  if (!freq || !type || !num(f[1], gain) || !num(f[2], quality)) return std::nullopt;
  return FilterText{*freq, gain, quality, *type};
}

// Checks one filter; the fault's text, if any.
std::optional<std::string> FilterFault(double frequency, float gain, float quality, int type) {
  // Frequency and gain come first, then Q, then the type; only the first fault is reported.
  if (auto bad = FirstFault({{amp::kFrequency, frequency}, {amp::kFilterGain, gain}})) return bad;
  // Q is checked after rounding to its 0.01 code, as the block form stores it: 0.704 is checked as
  // 0.70.
  if (!amp::Contains(amp::kQuality, QualityCode(quality) / 100.0))
    return amp::OutOfRange(amp::kQuality, quality);
  return amp::CheckFilterType(type);
}

// Fills `b` for the block form, which keeps Q in 0.01 steps; notes what changes.
void BlockFilter(AmpBiquad* b, int channel, int slot, const FilterText& f) {
  b->set_channel(channel);
  b->set_ibiquad(slot);
  // The frequency is cast to int for the block record.
  b->set_frequency(static_cast<int>(f.frequency));
  b->set_gain(f.gain);
  b->set_quality(amp::QualityForCode(QualityCode(f.quality)));
  b->set_type(static_cast<AmpBiquad::BiquadType>(f.type));
  const std::string where = fmt::format("slot {} ", slot);
  // The gain is kept in 0.5 dB steps by truncating the offset from -12: 1.3 gives 26.6, then 26,
  // then 1.0. -3.3 gives 17.4, then 17, then -3.5.
  NoteKept(where + "gain", f.gain, KeptBlockGain(f.gain), "filter gains have 0.5 dB steps");
  // 1.414 rounds to code 141, so it is noted as kept as 1.41.
  NoteKept(where + "Q", f.quality, QualityCode(f.quality) / 100.0, "Q has 0.01 steps");
}

}  // namespace

// A whole-string integer is returned as it is, with no range check here; FilterFault's
// CheckFilterType does that. Otherwise the text is upper-cased and matched against the enum names.
std::optional<int> BiquadTypeFromText(const std::string& text) {
  int number = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec == std::errc() && p == text.data() + text.size()) return number;
  AmpBiquad::BiquadType t;
  if (AmpBiquad::BiquadType_Parse(Upper(text), &t)) return static_cast<int>(t);
  return std::nullopt;
}

std::optional<std::uint32_t> ParseU32(const std::string& text) {
  // Only texts longer than two characters can be hex, so a bare "0x" takes the decimal path and
  // fails at 'x'.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* b = text.data() + (hex ? 2 : 0);
  const char* e = text.data() + text.size();
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(b, e, v, hex ? 16 : 10);
  // Empty digits, a sign, trailing characters and values above the uint32 range all give nullopt.
  if (b == e || ec != std::errc() || p != e) return std::nullopt;
  return v;
}

std::optional<std::string> ReadFile(const std::string& path) {
  // Binary mode keeps the bytes free of newline translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // The failure is reported here, so callers only pass nullopt on.
    Fail(kExitBadArgs, path + ": cannot open the file");
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int CmdHello(Client& c, const std::string& name) {
  HelloRequest req;
  req.set_name(name);
  auto r = c.Call("hello", &Greeter::Stub::SayHello, req);
  if (!r) return c.LastExit();
  if (!SetResult(Json{{"reply", ProtoJson(*r)}})) std::cout << r->message() << std::endl;
  return kExitOk;
}

int CmdPorts(Client& c) {
  auto r = c.Call("ports", &Greeter::Stub::GetPortList, kEmpty);
  if (!r) return c.LastExit();
  if (!SetResult(Json{{"reply", ProtoJson(*r)}})) {
    // An empty list is still a success; only the hint is printed.
    if (r->ports().empty())
      std::cout << "no serial ports: the server finds no USB serial port (check the cable; "
                   "KELP_AMP_SERIAL_PORTS names simulators)"
                << std::endl;
    for (const auto& p : r->ports()) std::cout << p << std::endl;
  }
  return kExitOk;
}

int CmdName(Client& c, const std::string& newName) {
  // An empty name reads the current device path; any other name sets it.
  if (newName.empty()) {
    auto r = c.Call("name", &Greeter::Stub::SerialGetName, kEmpty);
    if (!r) return c.LastExit();
    if (!SetResult(Json{{"reply", ProtoJson(*r)}})) std::cout << r->name() << std::endl;
    return kExitOk;
  }
  SerialName req;
  req.set_name(newName);
  auto r = c.Call("name", &Greeter::Stub::SerialSetName, req);
  if (!r) return c.LastExit();
  if (!SetResult(Json{{"reply", ProtoJson(*r)}}))
    std::cout << "device path set to " << newName << std::endl;
  // The reply's status is a bool here; false becomes a refusal carrying the server's error text.
  return r->status() ? kExitOk : c.Refuse("name", r->error());
}

int CmdOpen(Client& c) {
  auto r = c.Call("open", &Greeter::Stub::SerialOpen, kEmpty);
  if (!r) return c.LastExit();
  Json result = {{"reply", ProtoJson(*r)}};
  // Success can carry an error text from a failed first attempt; it is shown in brackets.
  if (r->status()) {
    // A second attempt may succeed after the first one failed; say why the first failed.
    if (!SetResult(result))
      std::cout << "link open" << (r->error().empty() ? "" : " (first attempt: " + r->error() + ")")
                << std::endl;
    return kExitOk;
  }
  // Where the server looked: its port list.
  std::string searched = "no serial port";
  // On failure, a second call asks for the port list to show where the server looked. If that call
  // fails too, the text stays "no serial port".
  if (auto ports = c.Call("open", &Greeter::Stub::GetPortList, kEmpty)) {
    result["searched"] = ProtoJson(*ports)["ports"];
    if (!ports->ports().empty()) {
      searched.clear();
      for (const auto& p : ports->ports()) searched += (searched.empty() ? "" : ", ") + p;
    }
  }
  // Set before refusing, so that JSON output includes the searched ports.
  SetResult(result);
  return c.Refuse("open", (r->error().empty() ? "no amplifier found" : r->error()) +
                              " (searched: " + searched + ")");
}

int CmdClose(Client& c) {
  auto r = c.Call("close", &Greeter::Stub::SerialClose, kEmpty);
  if (!r) return c.LastExit();
  if (!SetResult(Json{{"reply", ProtoJson(*r)}}))
    std::cout << "link closed" << (r->error().empty() ? "" : " (" + r->error() + ")") << std::endl;
  return r->status() ? kExitOk : c.Refuse("close", r->error());
}

int CmdMixer(Client& c, int channel, const std::vector<float>& values) {
  if (auto bad = amp::Check(amp::kChannel, channel)) return Refused("mixer", *bad);
  // Fewer values than inputs are allowed; only more are refused.
  if (values.size() > amp::kMixerInputs)
    return Refused("mixer", fmt::format("{} values, but a mixer row has {} inputs", values.size(),
                                        amp::kMixerInputs));
  // Every value is checked before the request is built, so one bad value sends nothing.
  for (float v : values) {
    if (auto bad = amp::Check(amp::kMixerValue, v)) return Refused("mixer", *bad);
  }
  AmpMixer req;
  req.set_channel(channel);
  for (float v : values) {
    // Truncation goes toward zero: 2.5 is noted as kept as 2, and -1.5 as -1.
    NoteKept("mixer value", v, std::trunc(v), "mixer values are whole numbers");
    req.add_output(v);
  }
  return TuningReply(c, "mixer", req, c.Call("mixer", &Greeter::Stub::AmpMixerSet, req));
}

int CmdGain(Client& c, int channel, float gain, bool mute, bool invert) {
  if (auto bad = amp::CheckGainChannel(channel)) return Refused("gain", *bad);
  if (auto bad = amp::Check(amp::kChannelGain, gain)) return Refused("gain", *bad);
  // The gain is truncated toward zero: -3.5 is noted as kept as -3.
  NoteKept("gain", gain, std::trunc(gain), "the channel gain has whole-dB steps");
  AmpGain req;
  req.set_channel(channel);
  req.set_gain(gain);
  req.set_mute(mute);
  req.set_invert(invert);
  return TuningReply(c, "gain", req, c.Call("gain", &Greeter::Stub::AmpGainSet, req));
}

int CmdLimit(Client& c, int channel, float gain, float threshold, float attack, float release) {
  if (auto bad = FirstFault({{amp::kChannel, channel},
                             {amp::kLimiterGain, gain},
                             {amp::kLimiterThreshold, threshold},
                             {amp::kLimiterAttack, attack},
                             {amp::kLimiterRelease, release}}))
    return Refused("limit", *bad);
  const std::string whole = "the limiter keeps whole units";
  // KeptWhole doubles, truncates, halves and truncates again: 2.7 gives 5.4, then 5, then 2.5,
  // then 2.
  NoteKept("limiter gain", gain, KeptWhole(gain), whole);
  NoteKept("threshold", threshold, KeptWhole(threshold), whole);
  NoteKept("attack", attack, KeptWhole(attack), whole);
  // The release is then cut to tens: 125 is kept whole as 125, then 12.5 truncates to 12, giving
  // 120.
  NoteKept("release", release, std::trunc(KeptWhole(release) / 10) * 10,
           "the limiter keeps the release in steps of 10");
  AmpLimit req;
  req.set_channel(channel);
  req.set_gain(gain);
  req.set_threshold(threshold);
  req.set_attack(attack);
  req.set_release(release);
  return TuningReply(c, "limit", req, c.Call("limit", &Greeter::Stub::AmpLimitSet, req));
}

int CmdDelay(Client& c, int channel, int samples, bool bypass) {
  if (auto bad = FirstFault({{amp::kChannel, channel}, {amp::kDelay, samples}}))
    return Refused("delay", *bad);
  // The flag is still set in the request, but only a note is given about it.
  if (bypass) Note("--bypass is not passed on: the server always sends the delay active");
  AmpDelay req;
  req.set_channel(channel);
  req.set_sample(samples);
  req.set_bypass(bypass);
  return TuningReply(c, "delay", req, c.Call("delay", &Greeter::Stub::AmpDelaySet, req));
}

int CmdBiquad(Client& c, int channel, int stage, int frequency, float gain, float quality,
              const std::string& type) {
  const auto t = BiquadTypeFromText(type);
  // The type is parsed before the ranges are checked. An unknown type fails through Fail, without
  // the "nothing sent" wording.
  if (!t)
    return Fail(kExitBadArgs, "biquad: unknown filter type \"" + type +
                                  "\" (a name such as EQUALIZER, or a number)");
  if (auto bad = FirstFault({{amp::kChannel, channel}, {amp::kSlot, stage}}))
    return Refused("biquad", *bad);
  if (auto bad = FilterFault(frequency, gain, quality, *t)) return Refused("biquad", *bad);
  // Built so that slot 0 can reuse BlockFilter, which also notes the block form's steps.
  const FilterText f{static_cast<std::uint32_t>(frequency), gain, quality, *t};
  if (stage == 0) {
    // Slot 0 alone is a block of one, which keeps Q in 0.01 steps where the single
    // stage's record keeps whole Q.
    AmpBiquads req;
    req.set_channel(channel);
    req.set_len(1);
    BlockFilter(req.add_biquads(), channel, 0, f);
    return TuningReply(c, "biquad", req, c.Call("biquad", &Greeter::Stub::AmpBiquadsSet, req));
  }
  // The single-stage record keeps half-dB steps by truncating toward zero: 1.3 is kept as 1.0.
  NoteKept("gain", gain, std::trunc(gain + gain) / 2, "filter gains have 0.5 dB steps");
  // Q is truncated to whole units: 1.41 is noted as kept as 1.
  NoteKept("Q", quality, std::trunc(quality),
           fmt::format("a single stage keeps whole Q (kelpctl biquads {} ... sets slots 0-{} "
                       "with Q in 0.01 steps)",
                       channel, stage));
  AmpBiquad req;
  req.set_channel(channel);
  req.set_ibiquad(stage);
  req.set_frequency(frequency);
  req.set_gain(gain);
  req.set_quality(quality);
  req.set_type(static_cast<AmpBiquad::BiquadType>(*t));
  return TuningReply(c, "biquad", req, c.Call("biquad", &Greeter::Stub::AmpBiquadSet, req));
}

int CmdBiquads(Client& c, int channel, const std::vector<std::string>& filters) {
  if (auto bad = amp::Check(amp::kChannel, channel)) return Refused("biquads", *bad);
  // The count must not exceed kSlots; the filters fill slots 0 up to count minus one.
  if (filters.size() > amp::kSlots)
    return Refused("biquads", fmt::format("{} filters, but a channel has {} slots (0-{})",
                                          filters.size(), amp::kSlots, amp::kSlots - 1));
  std::vector<FilterText> parsed;
  for (const auto& filter : filters) {
    const auto f = ParseFilterText(filter);
    // A form error fails with Fail; a range error is refused. Either way nothing is sent, because
    // every filter is checked before the request is built.
    if (!f) return Fail(kExitBadArgs, "biquads: \"" + filter + "\" is not FREQUENCY:GAIN:Q:TYPE");
    if (auto bad = FilterFault(f->frequency, f->gain, f->quality, f->type))
      return Refused("biquads", "\"" + filter + "\": " + *bad);
    parsed.push_back(*f);
  }
  AmpBiquads req;
  req.set_channel(channel);
  // len is the number of filters given, so the block covers slots 0 to len-1 in argument order.
  req.set_len(static_cast<int>(parsed.size()));
  for (std::size_t slot = 0; slot < parsed.size(); ++slot)
    BlockFilter(req.add_biquads(), channel, static_cast<int>(slot), parsed[slot]);
  return TuningReply(c, "biquads", req, c.Call("biquads", &Greeter::Stub::AmpBiquadsSet, req));
}

int CmdFlash(Client& c, const std::string& text) {
  AmpFlash req;
  // The command text is passed on without any check.
  req.set_cmd(text);
  return TuningReply(c, "flash", req, c.Call("flash", &Greeter::Stub::AmpFlashCmd, req));
}

int CmdRawRead(Client& c, int code, const std::string& payload) {
  SerialData req;
  // The request is the code as a single leading byte, followed by the payload bytes.
  req.set_data(std::string(1, static_cast<char>(code)) + payload);
  auto r = c.Call("read", &Greeter::Stub::SerialRead, req);
  if (!r) return c.LastExit();
  // A reply that is JSON is kept as it is; other bytes as an array of numbers.
  const Json reply = Json::parse(r->data(), nullptr, false);
  if (!reply.is_discarded()) {
    SetResult(Json{{"reply", reply}});
  } else {
    std::vector<int> bytes;
    for (unsigned char b : r->data()) bytes.push_back(b);
    SetResult(Json{{"bytes", bytes}});
  }
  // The result is set first, so an empty reply still leaves an empty "bytes" list before the
  // refusal.
  if (r->data().empty())
    return c.Refuse("read", fmt::format("the server gave no answer to code {} (an unknown code, "
                                        "or a payload the command cannot use)",
                                        code));
  if (!c.JsonOut()) std::cout << r->data() << std::endl;
  return kExitOk;
}

int CmdRawWrite(Client& c, int code, const std::string& payload) {
  SerialData req;
  req.set_data(std::string(1, static_cast<char>(code)) + payload);
  auto r = c.Call("write", &Greeter::Stub::SerialWrite, req);
  if (!r) return c.LastExit();
  if (!SetResult(Json{{"reply", ProtoJson(*r)}}))
    std::cout << (r->status() ? "true" : "false") << " " << r->error() << std::endl;
  return kExitOk;
}

}  // namespace kelp::kelpctl
