// Command-channel commands: server version, device information, link status, clipper,
// log level, presets and single firmware-image steps.

#include <fmt/format.h>

#include <charconv>
#include <iostream>
#include <map>

#include "commands.h"
#include "platform/gb18030.h"
#include "text_width.h"

namespace kelp::kelpctl {
namespace {

// Returns a reference, so a missing, null or non-object "body" needs a value that outlives the
// call: the static empty object. Callers bind `const Json& b = Body(*r)` and find no key in it.
const Json& Body(const Json& reply) {
  static const Json kEmptyObject = Json::object();
  auto it = reply.find("body");
  return it != reply.end() && it->is_object() ? *it : kEmptyObject;
}

// Keeps the reply as the result; a reply without the body keys the command shows is a
// failure rather than a page of defaults.
bool HasBody(Client& c, const char* what, const Json& reply,
             std::initializer_list<const char*> keys) {
  // The result is set before the keys are checked, so a refused reply is still what --json shows.
  SetResult(Json{{"reply", reply}});
  // Only the first missing key is reported. For example, an info body of {"name":"x"} is refused
  // for "sw_ver".
  for (const char* k : keys) {
    if (!Body(reply).contains(k)) {
      c.Refuse(what, fmt::format("the server's answer has no \"{}\": {}", k, reply.dump()));
      return false;
    }
  }
  return true;
}

constexpr int kPresetSlots = 6;
constexpr std::size_t kPresetNameBytes = 20;  // GB18030 bytes the amplifier stores

// The note for a name longer than the amplifier stores: the text its first bytes give
// (a character cut in two is dropped).
std::string StoredName(const std::string& gb) {
  // Only the first 20 bytes are converted. A two- or four-byte GB18030 character split at the cut
  // comes back as U+FFFD. If the conversion fails, the quoted text is empty.
  auto kept = platform::Gb18030ToUtf8(std::string_view(gb).substr(0, kPresetNameBytes));
  std::string text = kept ? *kept : std::string();
  // Erases each U+FFFD (its UTF-8 bytes EF BF BD). The search restarts from the front after every
  // erase, so none are left.
  for (auto at = text.find("\xEF\xBF\xBD"); at != std::string::npos; at = text.find("\xEF\xBF\xBD"))
    text.erase(at, 3);
  return fmt::format(
      "the name is {} bytes in the amplifier's encoding (GB18030); it keeps the "
      "first {}: \"{}\"",
      gb.size(), kPresetNameBytes, text);
}

// What the amplifier's result codes mean for a preset slot.
std::map<int, std::string> PresetWords(int slot) {
  // Only codes 3 and 5 are worded here. Any other rc falls through to the words RefuseRc keeps for
  // every command.
  return {{3, fmt::format("slot must be 1-{}", kPresetSlots)},
          {5, fmt::format("slot {} is empty", slot)}};
}

// nullopt means the slot is usable. Otherwise Fail has already reported the slot, and its exit
// code is returned. For example, slot 0 or 7 gives kExitBadArgs, and nothing is sent.
std::optional<int> BadSlot(int slot) {
  if (slot >= 1 && slot <= kPresetSlots) return std::nullopt;
  return Fail(kExitBadArgs,
              fmt::format("preset: slot {} does not exist: slots are 1-{}; nothing sent", slot,
                          kPresetSlots));
}

// Whether the link is open, from the server's own state (no device traffic).
std::optional<bool> LinkOpen(Client& c, const char* what) {
  // The link-status reply is plain JSON, not an envelope. Only rc 0 counts as open, and a reply
  // without "rc" is refused rather than read as closed.
  auto text = c.Read(what, ReadCode::kLinkStatus);
  if (!text) return std::nullopt;
  const Json r = Json::parse(*text, nullptr, false);
  if (r.is_discarded() || !r.contains("rc")) {
    c.Refuse(what, "the server's answer is not JSON: " + *text);
    return std::nullopt;
  }
  return r.value("rc", 1) == 0;
}

// A name of 20 bytes is at most 20 columns wide (ten Chinese characters).
constexpr std::size_t kPresetNameColumns = 20;

// Takes 64 bits so every JSON unsigned fits. It pads to eight digits, e.g. 26 becomes
// "0x0000001A", and a larger value prints more digits.
std::string Hex32(std::uint64_t v) { return fmt::format("0x{:08X}", v); }

// Parses the named numbers of an image command; reports the first bad one.
bool Numbers(const char* what, std::initializer_list<std::pair<const char*, const std::string*>> in,
             Json& body) {
  // Each text becomes an unsigned number under its own name in `body`. `body` may be left partly
  // filled on failure, but every caller returns at once.
  for (const auto& [name, text] : in) {
    auto v = ParseU32(*text);
    if (!v) {
      Fail(kExitBadArgs,
           fmt::format("{}: {} \"{}\" is not a number (decimal or 0x hex)", what, name, *text));
      return false;
    }
    body[name] = *v;
  }
  return true;
}

// Prints an envelope reply's "rc" as the result of a write step.
int Done(Client& c, const std::optional<Json>& reply, const std::string& text) {
  // A missing reply was already reported by Envelope, including a non-zero rc, so LastExit holds
  // its code.
  if (!reply) return c.LastExit();
  if (!SetResult(Json{{"reply", *reply}})) std::cout << text << std::endl;
  return kExitOk;
}

}  // namespace

int CmdVersion(Client& c) {
  auto r = c.Envelope("version", ReadCode::kServer, "version", "read");
  if (!r || !HasBody(c, "version", *r, {"version"})) return c.LastExit();
  if (!c.JsonOut()) std::cout << Body(*r).value("version", "") << std::endl;
  return kExitOk;
}

int CmdInfo(Client& c) {
  auto r = c.Envelope("info", ReadCode::kInfo, "info", "read");
  // All four keys must be present. The CRC is read as unsigned and shown in hex.
  if (!r || !HasBody(c, "info", *r, {"name", "sw_ver", "sw_crc", "hw_ver"})) return c.LastExit();
  if (!c.JsonOut()) {
    const Json& b = Body(*r);
    std::cout << "name:     " << b.value("name", "") << "\n"
              << "software: " << b.value("sw_ver", "") << " (crc " << Hex32(b.value("sw_crc", 0ull))
              << ")\n"
              << "hardware: " << b.value("hw_ver", "") << std::endl;
  }
  return kExitOk;
}

int CmdStatus(Client& c) {
  auto text = c.Read("status", ReadCode::kLinkStatus);
  if (!text) return c.LastExit();
  const Json r = Json::parse(*text, nullptr, false);
  if (r.is_discarded() || !r.contains("rc"))
    return c.Refuse("status", "the server's answer is not JSON: " + *text);
  // With --json the open flag and the raw reply are both kept, and nothing is printed.
  if (!SetResult(Json{{"open", r.value("rc", 1) == 0}, {"reply", r}}))
    std::cout << "link " << (r.value("rc", 1) == 0 ? "open" : "closed") << std::endl;
  return kExitOk;
}

int CmdClipper(Client& c) {
  auto text = c.Read("clipper", ReadCode::kClipper);
  if (!text) return c.LastExit();
  const Json r = Json::parse(*text, nullptr, false);
  if (r.is_discarded() || !r.contains("rc"))
    return c.Refuse("clipper", "the server's answer is not JSON: " + *text);
  // The flat reply is kept before the rc check, so a refused answer still reaches --json.
  SetResult(Json{{"reply", r}});
  const int rc = r.value("rc", 1);
  // This command passes no words of its own, so only the codes shared by every command are named.
  if (rc != 0) return c.RefuseRc("clipper", rc);
  // The key is "cliper" as the server sends it, and it is kept under "clipper" in the result.
  if (!r.contains("cliper")) return c.Refuse("clipper", "the server's answer has no \"cliper\"");
  if (!SetResult(Json{{"clipper", r["cliper"]}, {"reply", r}}))
    std::cout << "clipper " << r.value("cliper", 0) << std::endl;
  return kExitOk;
}

int CmdLogLevel(Client& c, int level) {
  // Write fails when the server did not hand the frame on, meaning the link is closed.
  auto r = c.Write("log-level", WriteCode::kLogLevel, Json{{"level", level}}.dump());
  if (!r) return c.LastExit();
  // The server does not pass the amplifier's answer on; only the hand-over is known.
  if (!SetResult(Json{{"level", level}, {"reply", *r}}))
    std::cout << "log level " << level << " sent" << std::endl;
  return kExitOk;
}

int CmdPresetList(Client& c) {
  // With the link closed the server still answers, with six slots that did not answer.
  const auto open = LinkOpen(c, "preset list");
  if (!open) return c.LastExit();
  if (!*open) return c.Refuse("preset list", "the link is not open (kelpctl open)");
  auto r = c.Envelope("preset list", ReadCode::kPreset, "presetAll", "read");
  if (!r || !HasBody(c, "preset list", *r, {"list"})) return c.LastExit();
  if (c.JsonOut()) return kExitOk;
  // Each entry prints its slot number, then either the name padded to 20 columns with its CRC, or
  // "(empty)" when "valid" is false or absent.
  for (const auto& p : Body(*r).value("list", Json::array())) {
    std::cout << p.value("preset", 0) << "  ";
    if (p.value("valid", false))
      std::cout << PadToWidth(p.value("name", ""), kPresetNameColumns) << "  crc "
                << Hex32(p.value("crc", 0ull));
    else
      std::cout << "(empty)";
    std::cout << "\n";
  }
  std::cout.flush();
  return kExitOk;
}

int CmdPresetRead(Client& c, int slot) {
  // The slot is checked locally, so a bad slot never reaches the server.
  if (auto bad = BadSlot(slot)) return *bad;
  auto r = c.Envelope("preset read", ReadCode::kPreset, "preset", "read", Json{{"preset", slot}},
                      PresetWords(slot));
  if (!r || !HasBody(c, "preset read", *r, {"name", "crc"})) return c.LastExit();
  if (!c.JsonOut()) {
    const Json& b = Body(*r);
    std::cout << "preset " << slot << ": " << b.value("name", "") << " (crc "
              << Hex32(b.value("crc", 0ull)) << ")" << std::endl;
  }
  return kExitOk;
}

int CmdPresetWrite(Client& c, const std::string& action, int slot, const std::string& name) {
  if (auto bad = BadSlot(slot)) return *bad;
  const std::string what = "preset " + action;
  Json body = {{"preset", slot}, {"action", action}};
  if (!name.empty()) {
    // The name is converted only to measure its stored length; the UTF-8 name is what is sent. For
    // example, eleven common Chinese characters take 22 bytes, so the note shows the first ten.
    auto gb = platform::Utf8ToGb18030(name);
    if (!gb) return Fail(kExitBadArgs, what + ": the name is not UTF-8 text; nothing sent");
    // A long name is only noted; the write still goes ahead.
    if (gb->size() > kPresetNameBytes) Note(StoredName(*gb));
    body["name"] = name;
  }
  auto r = c.Envelope(what.c_str(), ReadCode::kPreset, "preset", "write", body, PresetWords(slot));
  // Any action other than "call" or "store" is worded as "deleted".
  const std::string done = action == "call" ? "called" : action == "store" ? "stored" : "deleted";
  return Done(c, r, fmt::format("preset {} {}", slot, done));
}

int CmdImageSession(Client& c, std::optional<int> mode) {
  // Session 1 is named application, 2 boot loader, and any other number unknown.
  const auto name = [](long m) {
    return m == 1 ? "application" : m == 2 ? "boot loader" : "unknown";
  };
  // A given mode writes the session; with no mode the current one is read and shown.
  if (mode) {
    auto r =
        c.Envelope("image session", ReadCode::kImage, "session", "write", Json{{"session", *mode}});
    return Done(c, r, fmt::format("session {} ({}) requested", *mode, name(*mode)));
  }
  auto r = c.Envelope("image session", ReadCode::kImage, "session", "read");
  if (!r || !HasBody(c, "image session", *r, {"session"})) return c.LastExit();
  const long s = Body(*r).value("session", 0L);
  if (!c.JsonOut()) std::cout << "session " << s << " (" << name(s) << ")" << std::endl;
  return kExitOk;
}

int CmdImageErase(Client& c, const std::string& address, const std::string& length) {
  Json body;
  if (!Numbers("image erase", {{"address", &address}, {"length", &length}}, body))
    return kExitBadArgs;
  auto r = c.Envelope("image erase", ReadCode::kImage, "erase", "write", body);
  return Done(c, r,
              fmt::format("erased {} bytes at {}", body["length"].get<std::uint32_t>(),
                          Hex32(body["address"].get<std::uint32_t>())));
}

int CmdImageRead(Client& c, const std::string& address, const std::string& length,
                 const std::string& offset) {
  Json body;
  if (!Numbers("image read", {{"address", &address}, {"length", &length}, {"offset", &offset}},
               body))
    return kExitBadArgs;
  auto r = c.Envelope("image read", ReadCode::kImage, "data", "read", body);
  if (!r || !HasBody(c, "image read", *r, {"data"})) return c.LastExit();
  if (c.JsonOut()) return kExitOk;
  // Sixteen bytes per line, each line headed by its offset.
  const Json data = Body(*r).value("data", Json::array());
  // Each line is headed by the requested offset plus the byte index. For example, offset 0x100
  // with 20 bytes prints 00000100 with sixteen bytes, then 00000110 with four.
  const std::uint32_t base = body["offset"].get<std::uint32_t>();
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i % 16 == 0) std::cout << (i ? "\n" : "") << fmt::format("{:08x} ", base + i);
    // Masking keeps every byte to two hex digits, even if a value arrives negative or above 255.
    std::cout << fmt::format(" {:02x}", data[i].get<int>() & 0xFF);
  }
  std::cout << std::endl;
  return kExitOk;
}

int CmdImageWrite(Client& c, const std::string& address, const std::string& length,
                  const std::string& offset, const std::string& hexData) {
  Json body;
  if (!Numbers("image write", {{"address", &address}, {"length", &length}, {"offset", &offset}},
               body))
    return kExitBadArgs;
  std::vector<int> bytes;
  // An odd count of digits fails before any parsing.
  bool ok = hexData.size() % 2 == 0;
  for (std::size_t i = 0; ok && i < hexData.size(); i += 2) {
    unsigned v = 0;
    // Each pair is parsed in base 16. The end-pointer check needs both characters used, so "0g"
    // stops after "0" and is refused.
    auto [p, ec] = std::from_chars(hexData.data() + i, hexData.data() + i + 2, v, 16);
    ok = ec == std::errc() && p == hexData.data() + i + 2;
    bytes.push_back(static_cast<int>(v));
  }
  if (!ok)
    return Fail(kExitBadArgs,
                "image write: DATA \"" + hexData + "\" is not hex bytes such as 0a1b2c");
  // The byte count sent here comes from DATA, while "length" stays as given on the command line.
  body["data"] = bytes;
  auto r = c.Envelope("image write", ReadCode::kImage, "data", "write", body);
  return Done(c, r,
              fmt::format("wrote {} bytes at offset {}", bytes.size(),
                          body["offset"].get<std::uint32_t>()));
}

int CmdImageActive(Client& c, const std::string& address, const std::string& length,
                   const std::string& crc) {
  Json body;
  if (!Numbers("image active", {{"address", &address}, {"length", &length}, {"crc", &crc}}, body))
    return kExitBadArgs;
  auto r = c.Envelope("image active", ReadCode::kImage, "active", "write", body);
  return Done(c, r, "image activated");
}

}  // namespace kelp::kelpctl
