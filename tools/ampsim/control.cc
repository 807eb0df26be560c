/*
 * Parses one control-channel command into a verb and its arguments and applies it to the
 * Simulator. Fault switches and numbers go through FaultSettings().Update, device state goes
 * through Device(), and log or console output goes through the simulator's send calls. The helpers
 * split words, parse whole-string integers, on/off switches and hex byte pairs, and each returns
 * nullopt on leftover or malformed text. Every reply is built by ok or error, so it stays a single
 * line.
 */
#include "control.h"

#include <charconv>
#include <optional>

#include "options.h"
#include "text.h"

namespace kelp::ampsim {

namespace {

// Splits off the first word.
std::string_view nextWord(std::string_view& s) {
  s = Trim(s);
  const auto end = s.find_first_of(" \t");
  std::string_view w = s.substr(0, end);
  // The remainder is trimmed as well, so "rc  5   1 2" splits the same as with single spaces; with
  // no separator left, the remainder becomes empty.
  s = end == std::string_view::npos ? std::string_view() : Trim(s.substr(end));
  return w;
}

std::optional<std::int64_t> toInt(std::string_view s) {
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing text fails, so "12ms" is rejected rather than read as 12.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<bool> toSwitch(std::string_view s) {
  if (s == "on") return true;
  if (s == "off") return false;
  return std::nullopt;
}

std::optional<Bytes> fromHex(std::string_view s) {
  // Two hex digits make each byte: "0a1B" gives 0x0A, 0x1B, and an odd length such as "abc" fails.
  if (s.size() % 2) return std::nullopt;
  Bytes out;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
    if (ec != std::errc() || p != s.data() + i + 2) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

Control::Reply ok(std::string detail = "") { return {detail.empty() ? "ok" : "ok " + detail}; }
Control::Reply error(std::string why) { return {"error " + why}; }

}  // namespace

Control::Reply Control::Execute(std::string_view line) {
  std::string_view rest = line;
  const std::string_view cmd = nextWord(rest);
  // Applies an on/off argument to one bool member of FaultConfig through a member pointer, so
  // every flag command shares the same parsing and error.
  auto setFlag = [&](bool FaultConfig::*field) -> Reply {
    auto v = toSwitch(rest);
    if (!v) return error("expected on or off");
    sim.FaultSettings().Update([&](FaultConfig& f) { f.*field = *v; });
    return ok();
  };
  auto number = [&]() { return toInt(rest); };

  if (cmd.empty()) return error("empty command");
  if (cmd == "quit") return {"ok", true};
  if (cmd == "help") {
    std::string text = ControlHelp();
    for (auto& c : text) c = c == '\n' ? ';' : c;  // one reply line
    return ok(text);
  }
  if (cmd == "status") {
    // Dumping without indentation keeps the JSON on one line; invalid UTF-8, such as raw GB18030
    // names, is replaced instead of throwing.
    return ok(sim.Status().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
  if (cmd == "dlt") {
    // With no text, a default line ending in a newline is sent; otherwise the rest of the line is
    // sent as it stands, without a line end.
    if (rest.empty()) rest = "ampsim device log\n";
    return sim.SendDeviceLog(ToBytes(rest)) ? ok() : error("port closed or not read");
  }
  if (cmd == "dlt-hex") {
    auto bytes = fromHex(rest);
    if (!bytes) return error("expected hex bytes");
    return sim.SendDeviceLog(*bytes) ? ok() : error("port closed or not read");
  }
  if (cmd == "console") {
    return sim.SendConsoleLine(rest) ? ok() : error("port closed or not read");
  }
  if (cmd == "dlt-interval") {
    auto ms = number();
    if (!ms || *ms < 0) return error("expected milliseconds");
    sim.SetDeviceLogInterval(std::chrono::milliseconds(*ms));
    return ok();
  }
  if (cmd == "identity") {
    sim.Device().SetIdentity(std::string(rest));
    return ok();
  }
  if (cmd == "silent") return setFlag(&FaultConfig::silent);
  if (cmd == "corrupt-crc") return setFlag(&FaultConfig::corruptCrc);
  if (cmd == "garbage") return setFlag(&FaultConfig::garbage);
  if (cmd == "duplicate") return setFlag(&FaultConfig::duplicate);
  if (cmd == "stuck-session") return setFlag(&FaultConfig::stuckSession);
  if (cmd == "slow" || cmd == "split" || cmd == "noise") {
    auto v = number();
    // The 600000 cap keeps the value within int before the cast.
    if (!v || *v < 0 || *v > 600000) return error("expected a non-negative number");
    int FaultConfig::*field = cmd == "slow"    ? &FaultConfig::slowMs
                              : cmd == "split" ? &FaultConfig::splitBytes
                                               : &FaultConfig::noise;
    sim.FaultSettings().Update([&](FaultConfig& f) { f.*field = static_cast<int>(*v); });
    return ok();
  }
  if (cmd == "rc") {
    auto code = toInt(nextWord(rest));
    if (!code) return error("expected CODE [GROUP ID]");
    std::optional<int> group, id;
    if (!rest.empty()) {
      auto g = toInt(nextWord(rest));
      auto i = toInt(nextWord(rest));
      // GROUP and ID come together or not at all: "rc 3 65" and "rc 3 65 1 9" both fail, and with
      // neither given, group and id are reset to empty.
      if (!g || !i || !rest.empty()) return error("expected CODE [GROUP ID]");
      group = static_cast<int>(*g);
      id = static_cast<int>(*i);
    }
    sim.FaultSettings().Update([&](FaultConfig& f) {
      f.rc = *code;
      f.rcGroup = group;
      f.rcId = id;
    });
    return ok();
  }
  if (cmd == "vanish") return sim.Vanish() ? ok() : error("the port did not close in time");
  if (cmd == "vanish-after") {
    auto n = number();
    if (!n || *n < 0 || *n > 1'000'000'000) return error("expected a request count");
    sim.FaultSettings().Update([&](FaultConfig& f) { f.vanishAfter = static_cast<int>(*n); });
    return ok();
  }
  if (cmd == "session") {
    auto v = number();
    if (!v || (*v != kModeApplication && *v != kModeBootLoader)) return error("expected 1 or 2");
    sim.Device().SetSession(*v);
    return ok();
  }
  if (cmd == "cliper") {
    auto v = number();
    // The range is checked before narrowing, so 2147483648 is an error instead of wrapping.
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return error("expected a 32-bit number");
    sim.Device().SetCliper(static_cast<std::int32_t>(*v));
    return ok();
  }
  return error("unknown command: " + std::string(cmd));
}

}  // namespace kelp::ampsim
