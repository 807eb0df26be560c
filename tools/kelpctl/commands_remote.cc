// Commands that map one to one onto the remote methods of kelp.Greeter.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "commands.h"

namespace kelp::kelpctl {
namespace {

const google::protobuf::Empty kEmpty;

// Tuning calls answer "okay" or "fail" with an error text.
int PrintAmpStatus(Client& c, const char* what, const std::optional<AmpStatus>& r) {
  if (!r) return c.LastExit();
  if (!PrintJson(c, Json{{"status", r->status()}, {"error", r->error()}}) && r->status() == "okay")
    std::cout << "okay" << std::endl;
  if (r->status() != "okay")
    return c.Refuse(what, r->status() + (r->error().empty() ? "" : ": " + r->error()));
  return kExitOk;
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::toupper(ch); });
  return s;
}

}  // namespace

std::optional<int> BiquadTypeFromText(const std::string& text) {
  int number = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec == std::errc() && p == text.data() + text.size()) return number;
  AmpBiquad::BiquadType t;
  if (AmpBiquad::BiquadType_Parse(Upper(text), &t)) return static_cast<int>(t);
  return std::nullopt;
}

std::optional<std::uint32_t> ParseU32(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* b = text.data() + (hex ? 2 : 0);
  const char* e = text.data() + text.size();
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(b, e, v, hex ? 16 : 10);
  if (b == e || ec != std::errc() || p != e) return std::nullopt;
  return v;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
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
  if (!PrintJson(c, Json{{"message", r->message()}})) std::cout << r->message() << std::endl;
  return kExitOk;
}

int CmdPorts(Client& c) {
  auto r = c.Call("ports", &Greeter::Stub::GetPortList, kEmpty);
  if (!r) return c.LastExit();
  const std::vector<std::string> ports(r->ports().begin(), r->ports().end());
  if (!PrintJson(c, Json{{"ports", ports}})) {
    for (const auto& p : ports) std::cout << p << std::endl;
  }
  return kExitOk;
}

int CmdName(Client& c, const std::string& newName) {
  if (newName.empty()) {
    auto r = c.Call("name", &Greeter::Stub::SerialGetName, kEmpty);
    if (!r) return c.LastExit();
    if (!PrintJson(c, Json{{"name", r->name()}})) std::cout << r->name() << std::endl;
    return kExitOk;
  }
  SerialName req;
  req.set_name(newName);
  auto r = c.Call("name", &Greeter::Stub::SerialSetName, req);
  if (!r) return c.LastExit();
  if (!PrintJson(c, Json{{"status", r->status()}, {"error", r->error()}}))
    std::cout << "device path set to " << newName << std::endl;
  return r->status() ? kExitOk : c.Refuse("name", r->error());
}

int CmdOpen(Client& c) {
  auto r = c.Call("open", &Greeter::Stub::SerialOpen, kEmpty);
  if (!r) return c.LastExit();
  if (!PrintJson(c, Json{{"status", r->status()}, {"error", r->error()}}) && r->status()) {
    // A second attempt may succeed after the first one failed; say why the first failed.
    std::cout << "link open" << (r->error().empty() ? "" : " (first attempt: " + r->error() + ")")
              << std::endl;
  }
  if (!r->status()) return c.Refuse("open", r->error().empty() ? "no amplifier found" : r->error());
  return kExitOk;
}

int CmdClose(Client& c) {
  auto r = c.Call("close", &Greeter::Stub::SerialClose, kEmpty);
  if (!r) return c.LastExit();
  if (!PrintJson(c, Json{{"status", r->status()}, {"error", r->error()}}))
    std::cout << "link closed" << (r->error().empty() ? "" : " (" + r->error() + ")") << std::endl;
  return r->status() ? kExitOk : c.Refuse("close", r->error());
}

int CmdMixer(Client& c, int channel, const std::vector<float>& values) {
  AmpMixer req;
  req.set_channel(channel);
  for (float v : values) req.add_output(v);
  return PrintAmpStatus(c, "mixer", c.Call("mixer", &Greeter::Stub::AmpMixerSet, req));
}

int CmdGain(Client& c, int channel, float gain, bool mute, bool invert) {
  AmpGain req;
  req.set_channel(channel);
  req.set_gain(gain);
  req.set_mute(mute);
  req.set_invert(invert);
  return PrintAmpStatus(c, "gain", c.Call("gain", &Greeter::Stub::AmpGainSet, req));
}

int CmdLimit(Client& c, int channel, float gain, float threshold, float attack, float release) {
  AmpLimit req;
  req.set_channel(channel);
  req.set_gain(gain);
  req.set_threshold(threshold);
  req.set_attack(attack);
  req.set_release(release);
  return PrintAmpStatus(c, "limit", c.Call("limit", &Greeter::Stub::AmpLimitSet, req));
}

int CmdDelay(Client& c, int channel, int samples, bool bypass) {
  AmpDelay req;
  req.set_channel(channel);
  req.set_sample(samples);
  req.set_bypass(bypass);
  return PrintAmpStatus(c, "delay", c.Call("delay", &Greeter::Stub::AmpDelaySet, req));
}

int CmdBiquad(Client& c, int channel, int stage, int frequency, float gain, float quality,
              const std::string& type) {
  const auto t = BiquadTypeFromText(type);
  if (!t)
    return Fail(kExitBadArgs, "biquad: unknown filter type \"" + type +
                                  "\" (a name such as EQUALIZER, or a number)");
  AmpBiquad req;
  req.set_channel(channel);
  req.set_ibiquad(stage);
  req.set_frequency(frequency);
  req.set_gain(gain);
  req.set_quality(quality);
  req.set_type(static_cast<AmpBiquad::BiquadType>(*t));
  return PrintAmpStatus(c, "biquad", c.Call("biquad", &Greeter::Stub::AmpBiquadSet, req));
}

int CmdBiquads(Client& c, int channel, const std::vector<std::string>& filters) {
  AmpBiquads req;
  req.set_channel(channel);
  req.set_len(static_cast<int>(filters.size()));
  for (const auto& filter : filters) {
    std::vector<std::string> f;
    std::stringstream in(filter);
    for (std::string part; std::getline(in, part, ':');) f.push_back(part);
    auto bad = [&] {
      return Fail(kExitBadArgs, "biquads: \"" + filter + "\" is not FREQUENCY:GAIN:Q:TYPE");
    };
    if (f.size() != 4) return bad();
    const auto freq = ParseU32(f[0]);
    const auto type = BiquadTypeFromText(f[3]);
    float gain = 0, quality = 0;
    const auto num = [](const std::string& s, float& v) {
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      return ec == std::errc() && p == s.data() + s.size();
    };
    if (!freq || !type || !num(f[1], gain) || !num(f[2], quality)) return bad();
    AmpBiquad* b = req.add_biquads();
    b->set_channel(channel);
    b->set_ibiquad(req.biquads_size() - 1);
    b->set_frequency(static_cast<int>(*freq));
    b->set_gain(gain);
    b->set_quality(quality);
    b->set_type(static_cast<AmpBiquad::BiquadType>(*type));
  }
  return PrintAmpStatus(c, "biquads", c.Call("biquads", &Greeter::Stub::AmpBiquadsSet, req));
}

int CmdFlash(Client& c, const std::string& text) {
  AmpFlash req;
  req.set_cmd(text);
  return PrintAmpStatus(c, "flash", c.Call("flash", &Greeter::Stub::AmpFlashCmd, req));
}

int CmdRawRead(Client& c, int code, const std::string& payload) {
  SerialData req;
  req.set_data(std::string(1, static_cast<char>(code)) + payload);
  auto r = c.Call("read", &Greeter::Stub::SerialRead, req);
  if (!r) return c.LastExit();
  if (!c.JsonOut()) {
    std::cout << r->data() << std::endl;
  } else {
    // A reply that is JSON is printed as it is; other bytes as an array of numbers.
    const Json reply = Json::parse(r->data(), nullptr, false);
    if (!reply.is_discarded()) {
      PrintJson(c, Json{{"data", reply}});
    } else {
      std::vector<int> bytes;
      for (unsigned char b : r->data()) bytes.push_back(b);
      PrintJson(c, Json{{"bytes", bytes}});
    }
  }
  return kExitOk;
}

int CmdRawWrite(Client& c, int code, const std::string& payload) {
  SerialData req;
  req.set_data(std::string(1, static_cast<char>(code)) + payload);
  auto r = c.Call("write", &Greeter::Stub::SerialWrite, req);
  if (!r) return c.LastExit();
  if (!PrintJson(c, Json{{"status", r->status()}, {"error", r->error()}}))
    std::cout << (r->status() ? "true" : "false") << " " << r->error() << std::endl;
  return kExitOk;
}

}  // namespace kelp::kelpctl
