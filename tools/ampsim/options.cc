/*
 * Turns the command line into SimOptions. CLI11 options bind directly to DeviceConfig and
 * FaultConfig fields; the rest are staged in locals and converted after parsing. After parsing
 * come the number parsing and the --rc-only split. The EQ image is then loaded before any preset,
 * because presets copy the image and its CRC. Factory presets are filled first, then --preset,
 * then --preset-hex, and a later option overwrites the same slot. CLI11 errors exit through
 * app.exit, while the program's own checks print a message and set exit code 2.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <fstream>
#include <iterator>

#include "crc32.h"
#include "default_eq_image.h"
#include "platform/gb18030.h"

namespace kelp::ampsim {

namespace {

constexpr const char* kDescription =
    "ampsim: a simulated D4460 DSP amplifier on a pseudo-terminal.\n"
    "It prints the pseudo-terminal's path as the first line on standard output; open\n"
    "that path as the amplifier's serial port (for the server: KELP_AMP_SERIAL_PORTS).\n"
    "It answers every management request, sends device-log packets, answers console\n"
    "lines, and can misbehave on purpose (fault options). Control commands are read\n"
    "from standard input, one per line; each gets one reply line on standard output,\n"
    "\"ok[ detail]\" or \"error <why>\".";

// Shown as the footer of --help and returned by ControlHelp.
constexpr const char* kControlHelp =
    "Control commands (standard input):\n"
    "  dlt [TEXT]            send one device-log packet, TEXT as its payload bytes\n"
    "                        (default \"ampsim device log\" and a line feed)\n"
    "  dlt-hex HEX           send one device-log packet with these payload bytes\n"
    "  dlt-interval MS       send device-log packets every MS ms (0 stops)\n"
    "  console TEXT          send TEXT as an unframed console line\n"
    "  identity [TEXT]       answer Version Read with TEXT (may be empty)\n"
    "  silent on|off         stop / resume answering (requests are still logged)\n"
    "  slow MS               wait MS ms before every answer (0: no delay)\n"
    "  rc CODE [GROUP ID]    answer with result code CODE (0 turns it off), optionally\n"
    "                        only for one command\n"
    "  corrupt-crc on|off    answers carry a wrong CRC\n"
    "  garbage on|off        a line of noise precedes every answer\n"
    "  noise N               N noise lines and N corrupt-CRC packets precede every answer\n"
    "  duplicate on|off      every answer is sent twice\n"
    "  split N               write output in pieces of N bytes (0: whole lines)\n"
    "  stuck-session on|off  acknowledge image session switches without switching\n"
    "  vanish-after N        serve N more requests; the next one finds the port gone\n"
    "  vanish                close the port now (the process stays until quit)\n"
    "  session N             set the image session mode (1 application, 2 boot loader)\n"
    "  cliper N              set the clipper state\n"
    "  status                one line of JSON: the device state and counters\n"
    "  help                  this list\n"
    "  quit                  end the program\n";

// Accepts decimal, or hex after "0x". The whole string must be consumed, and the value must fit in
// 32 bits. Parsing into 64 bits makes "4294967296" fail the range check instead of wrapping. Empty
// text, "-1" and "0x" alone all fail, the last because only its "0" is consumed.
Result<std::uint32_t> parseNumber(const std::string& s) {
  std::uint64_t v = 0;
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const char* b = s.data() + (hex ? 2 : 0);
  const char* e = s.data() + s.size();
  auto [p, ec] = std::from_chars(b, e, v, hex ? 16 : 10);
  if (ec != std::errc() || p != e || v > 0xFFFFFFFFu) return Error("not a number: " + s);
  return static_cast<std::uint32_t>(v);
}

// Takes pairs of hex digits, so "b0a1" becomes the two bytes 0xB0 and 0xA1. A sign or any other
// character makes the pair fail.
Result<std::string> parseHex(const std::string& s) {
  if (s.size() % 2 != 0) return Error("odd number of hex digits: " + s);
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data() + i, s.data() + i + 2, v, 16);
    if (ec != std::errc() || p != s.data() + i + 2) return Error("not hex: " + s);
    out.push_back(static_cast<char>(v));
  }
  return out;
}

// "SLOT:NAME[:CRC]" with NAME as UTF-8 (hexName false) or hex bytes (hexName true).
Result<void> applyPreset(const std::string& option, bool hexName, DeviceConfig& dev) {
  // The slot comes before the first colon. A CRC is taken from after the last colon of the rest.
  // So in "2:a:b" the text "b" is parsed as a CRC and fails, and a name containing ':' needs a
  // trailing ":CRC".
  const auto first = option.find(':');
  if (first == std::string::npos) return Error("preset needs SLOT:NAME: " + option);
  auto slot = parseNumber(option.substr(0, first));
  if (!slot || *slot < 1 || *slot > kPresetSlots)
    return Error("preset slot must be 1 to 6: " + option);
  std::string name = option.substr(first + 1);
  std::optional<std::uint32_t> crc;
  if (const auto last = name.rfind(':'); last != std::string::npos) {
    auto c = parseNumber(name.substr(last + 1));
    if (!c) return c.error();
    crc = *c;
    name.resize(last);
  }
  // Hex names are kept as given; UTF-8 names are converted to the GB18030 bytes the device stores.
  auto bytes = hexName ? parseHex(name) : platform::Utf8ToGb18030(name);
  if (!bytes) return bytes.error();
  PresetSlot& p = dev.presets[*slot - 1];
  // Without a CRC, the CRC of the current EQ image is used. The slot stores that image too, which
  // is why the image must be loaded first.
  p = PresetSlot{true, *bytes, crc.value_or(Crc32(dev.eqImage)), dev.eqImage};
  return Ok();
}

// Factory presets: "Default" and "会议室" (meeting room, 6 dB quieter).
void defaultPresets(DeviceConfig& dev) {
  dev.presets[0] = PresetSlot{true, "Default", Crc32(dev.eqImage), dev.eqImage};
  Bytes quieter = dev.eqImage;
  constexpr std::size_t kMainGain = 2916;
  // A --tune-size too small to hold the main gain leaves the second preset's image identical to
  // the first.
  if (quieter.size() >= kMainGain + 3) {
    quieter[kMainGain + 1] = 0xFF;  // -6.0 dB in tenths, big-endian
    quieter[kMainGain + 2] = 0xC4;
  }
  dev.presets[1] = PresetSlot{true, *platform::Utf8ToGb18030("会议室"), Crc32(quieter), quieter};
}

// Starts from the default image, cut or zero-padded to `size`, and lays the file's bytes over its
// start. Example: size 100 and a 10-byte file give bytes 0..9 from the file and 10..99 from the
// default. An empty path keeps the default image, and a file longer than `size` is an error.
Result<Bytes> loadImage(const std::string& path, std::size_t size) {
  Bytes img = DefaultEqImage();
  img.resize(size, 0);
  if (path.empty()) return img;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("cannot read EQ image " + path);
  const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() > size) return Error("EQ image " + path + " is larger than --tune-size");
  std::copy(file.begin(), file.end(), img.begin());
  return img;
}

}  // namespace

const char* ControlHelp() { return kControlHelp; }

std::optional<SimOptions> ParseOptions(int argc, const char* const* argv, int& exitCode) {
  SimOptions o;
  DeviceConfig& d = o.device;
  FaultConfig& f = o.faults;
  CLI::App app(kDescription, "ampsim");
  app.footer(kControlHelp);

  std::size_t tuneSize = kEqImageSize;
  std::string eqImage, swCrc, rcOnly;
  std::vector<std::string> presets, presetsHex;
  bool clearPresets = false;
  // A vanishAfter of -1 means the option was not given; the NonNegativeNumber check keeps any
  // value given at 0 or more.
  int restartMs = 0, dltMs = 0, vanishAfter = -1;
  std::int64_t session = kModeApplication;

  // capture_default_str makes --help show the current field value as the default.
  app.add_option("--identity", d.identity, "Text answered to Version Read")->capture_default_str();
  app.add_option("--name", d.info.name, "Device name (device information)")->capture_default_str();
  app.add_option("--sw-ver", d.info.swVersion, "Software version")->capture_default_str();
  app.add_option("--sw-crc", swCrc, "Software CRC (decimal or 0x hex)");
  app.add_option("--hw-ver", d.info.hwVersion, "Hardware version")->capture_default_str();
  app.add_option("--tune-size", tuneSize, "Size of the EQ tuning memory, reported as max")
      ->capture_default_str()
      ->check(CLI::Range(1, 65535));
  app.add_option("--read-piece", d.readPiece, "Most bytes one Tune Read returns")
      ->capture_default_str()
      ->check(CLI::Range(1, 4096));
  app.add_option("--image-read-max", d.imageReadMax, "Most bytes one image data read returns")
      ->capture_default_str()
      ->check(CLI::Range(1, 4096));
  app.add_option("--eq-image", eqImage,
                 "File of raw bytes loaded at the start of the tuning memory");
  app.add_option("--preset", presets, "Preset SLOT:NAME[:CRC], NAME in UTF-8 (stored as GB18030)");
  app.add_option("--preset-hex", presetsHex, "Preset SLOT:HEXBYTES[:CRC], name bytes as given");
  app.add_flag("--clear-presets", clearPresets, "Start with all six preset slots empty");
  app.add_option("--session", session, "Initial image session mode (1 application, 2 boot loader)")
      ->capture_default_str()
      ->check(CLI::Range(1, 2));
  app.add_option("--cliper", d.cliper, "Clipper state")->capture_default_str();
  app.add_option("--log-level", d.logLevel, "Initial device log level")->capture_default_str();
  app.add_option("--restart-ms", restartMs, "Silence after an image session switch (restart)")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  app.add_option("--request-log", o.requestLog, "Write one JSON line per received request here");
  app.add_option("--dlt-interval", dltMs, "Send a device-log packet every MS ms (0: never)")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  app.add_option("--dlt-text", o.dltText, "Text of timed device-log packets (a counter follows)")
      ->capture_default_str();
  app.add_flag("--pace", o.pace, "Pace the line at 115200 baud, both ways");
  app.add_flag("-v,--verbose", o.verbose, "Diagnostics on standard error");
  auto* faults = "Fault modes";
  app.add_flag("--silent", f.silent, "Answer nothing")->group(faults);
  app.add_option("--slow", f.slowMs, "Wait MS ms before every answer")
      ->group(faults)
      ->check(CLI::NonNegativeNumber);
  app.add_option("--rc", f.rc, "Answer every request with this result code")->group(faults);
  app.add_option("--rc-only", rcOnly, "Limit --rc to one command, GROUP:ID")->group(faults);
  app.add_flag("--corrupt-crc", f.corruptCrc, "Answers carry a wrong CRC")->group(faults);
  app.add_flag("--garbage", f.garbage, "A line of noise precedes every answer")->group(faults);
  app.add_option("--noise", f.noise, "N noise lines and N corrupt-CRC packets precede every answer")
      ->group(faults)
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--duplicate", f.duplicate, "Every answer is sent twice")->group(faults);
  app.add_option("--split", f.splitBytes, "Write output in pieces of N bytes")
      ->group(faults)
      ->check(CLI::NonNegativeNumber);
  app.add_option("--vanish-after", vanishAfter, "Serve N requests; the next finds the port gone")
      ->group(faults)
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--stuck-session", f.stuckSession, "Acknowledge session switches without switching")
      ->group(faults);

  // CLI11 reports --help and bad options as ParseError. app.exit prints the message and returns
  // the exit code to use.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    exitCode = app.exit(e);
    return std::nullopt;
  }

  // Errors found after parsing end the program with code 2.
  auto fail = [&](const Error& e) -> std::optional<SimOptions> {
    std::fprintf(stderr, "ampsim: %s\n", e.Message().c_str());
    exitCode = 2;
    return std::nullopt;
  };
  if (!swCrc.empty()) {
    auto c = parseNumber(swCrc);
    if (!c) return fail(c.error());
    d.info.swCrc = *c;
  }
  if (!rcOnly.empty()) {
    const auto colon = rcOnly.find(':');
    auto g = parseNumber(rcOnly.substr(0, colon));
    // Without a colon the group is still parsed, but the ID fails. A bad group is reported before
    // a bad ID.
    auto id = colon == std::string::npos ? Result<std::uint32_t>(Error("--rc-only needs GROUP:ID"))
                                         : parseNumber(rcOnly.substr(colon + 1));
    if (!g) return fail(g.error());
    if (!id) return fail(id.error());
    f.rcGroup = static_cast<int>(*g);
    f.rcId = static_cast<int>(*id);
  }
  // Must run before the presets, which copy d.eqImage.
  auto img = loadImage(eqImage, tuneSize);
  if (!img) return fail(img.error());
  d.eqImage = std::move(*img);
  // Presets given on the command line overwrite factory slots with the same number.
  if (!clearPresets) defaultPresets(d);
  for (const auto& p : presets) {
    if (auto r = applyPreset(p, false, d); !r) return fail(r.error());
  }
  for (const auto& p : presetsHex) {
    if (auto r = applyPreset(p, true, d); !r) return fail(r.error());
  }
  d.session = session;
  d.restart = std::chrono::milliseconds(restartMs);
  o.dltInterval = std::chrono::milliseconds(dltMs);
  // Only a given value arms the fault; otherwise vanishAfter stays empty.
  if (vanishAfter >= 0) f.vanishAfter = vanishAfter;
  exitCode = 0;
  return o;
}

}  // namespace kelp::ampsim
