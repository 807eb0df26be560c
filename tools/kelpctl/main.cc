// kelpctl: the command-line client of the kelp-amp server. One subcommand per remote
// method of kelp.Greeter and one per command of the amplifier's command channel, so
// nobody writes command frames by hand; --json gives scripts machine-readable results.

#include <CLI/CLI.hpp>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "core/utf8.h"
#include "nearest.h"
#include "platform/clock.h"
#include "platform/console_setup.h"
#include "platform/host_conventions.h"
#include "platform/program_args.h"

namespace {

using namespace kelp::kelpctl;

// Builds the kelpctl command tree with CLI11 (kFooter is the top-level help footer), checks that
// the UTF-8 arguments are valid, parses them, and hands the chosen command to one Cmd* function
// together with a Client for the server. Run binds every subcommand's options to one set of shared
// local variables; this works because exactly one top-level command is parsed per run. After
// parsing, a dispatch lambda chooses the function by the top-level name and, for preset, eq, image
// and update, by the nested one. Errors before and after parsing go through Fail and Finish, so
// with --json they still yield the JSON object. main turns a std::exception that escapes Run into
// one line and exit code 2.
constexpr const char* kFooter = R"(Examples:
  kelpctl open                          open the link to the amplifier
  kelpctl info                          name, software and hardware of the amplifier
  kelpctl gain 0 -3                     channel 0 at -3 dB
  kelpctl eq get --out eq.json          save the whole EQ; kelpctl eq put eq.json restores it
  kelpctl eq import examples/filters-listening-room.txt --channel 0
  kelpctl eq plot --all --out eq.svg    a picture of every channel's filters
  kelpctl preset list                   the six preset slots
  kelpctl backup amp.json               EQ, presets and device info; kelpctl restore amp.json
  kelpctl update firmware.hex           flash firmware with a progress bar (Ctrl+C cancels)
  kelpctl logs                          the amplifier's device log until Ctrl+C
  kelpctl --json status                 {"ok":true,"exit":0,...,"result":{"open":true,...}}

Exit codes: 0 done, 1 the amplifier or server said no (or an update failed),
2 bad arguments or input file, 3 server unreachable, 4 update cancelled,
5 the server wants a token (or another one).
)";

// The deepest command the user named, and the word after it that names no subcommand.
struct Mistyped {
  const CLI::App* parent;
  std::string word;
};
// Replays argv against the command tree after a failed parse, starting at the root. Option words
// are skipped, along with their value when the option takes one. They are looked up on the current
// command and then on the root, because fallthrough lets global options follow a command. Every
// other word must name a subcommand of the current command. The walk stops with nullopt at a
// command that has no subcommands or needs none, so positional arguments are never taken for
// commands. Example: "kelpctl preset lst" matches preset; preset requires a subcommand and has no
// "lst", so the result is {preset, "lst"}.
std::optional<Mistyped> FindMistyped(const CLI::App& app, int argc, char** argv) {
  const CLI::App* at = &app;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.empty() || arg[0] == '-') {
      // An option's value is the next word unless it follows "=".
      const CLI::Option* opt = arg.find('=') == std::string::npos && arg.size() > 1
                                   ? at->get_option_no_throw(arg)
                                   : nullptr;
      if (!opt && at != &app) opt = app.get_option_no_throw(arg);
      // Flags expect zero items, so the word after them is still examined. Example: "--server
      // host:5001 open" skips host:5001, and "--server=host:5001" skips nothing.
      if (opt && opt->get_items_expected_max() > 0) ++i;
      continue;
    }
    // Only a command that needs a subcommand takes this word as one.
    if (at->get_subcommands({}).empty() || at->get_require_subcommand_min() == 0)
      return std::nullopt;
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : at->get_subcommands({})) {
      if (sub->get_name() == arg) next = sub;
    }
    if (!next) return Mistyped{at, arg};
    at = next;
  }
  return std::nullopt;
}

// "unknown command 'lst' (did you mean 'list'? see kelpctl preset --help)"
std::string UnknownCommand(const Mistyped& m) {
  std::vector<std::string> names;
  for (const CLI::App* sub : m.parent->get_subcommands({})) names.push_back(sub->get_name());
  const std::string nearest = Nearest(m.word, names);
  std::string path = "kelpctl";
  std::vector<std::string> chain;
  // Climbs from the parent toward the root, but the root itself is left out because it has no
  // parent; inserting at the front gives the names top-down. Example: parent preset gives chain
  // {"preset"}, so the path is "kelpctl preset".
  for (const CLI::App* a = m.parent; a->get_parent(); a = a->get_parent())
    chain.insert(chain.begin(), a->get_name());
  for (const auto& n : chain) path += " " + n;
  return "unknown command '" + m.word + "' (" +
         (nearest.empty() ? "" : "did you mean '" + nearest + "'? ") + "see " + path + " --help)";
}

// Adds a subcommand whose help footer shows one example line. It returns the pointer so that the
// caller can attach options and nested commands.
CLI::App* Sub(CLI::App& parent, const std::string& name, const std::string& help,
              const std::string& example) {
  CLI::App* s = parent.add_subcommand(name, help);
  s->footer("Example:\n  " + example + "\n");
  return s;
}

// Every argument as valid UTF-8, or the line that says which is not: names and paths go
// into JSON, which holds only Unicode text.
std::optional<std::string> NonUtf8Argument(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string_view rest = args[i];
    while (!rest.empty()) {
      const std::size_t n = kelp::Utf8ScalarLength(rest);
      if (n == 0) return "argument " + std::to_string(i) + " is not UTF-8 text";
      rest.remove_prefix(n);
    }
  }
  return std::nullopt;
}

// args is taken by value and kept alive for the whole run, because the char* array given to CLI11
// and FindMistyped points into these strings.
int Run(std::vector<std::string> args) {
  CLI::App app{"kelpctl: command-line client of the kelp-amp amplifier server", "kelpctl"};
  app.footer(kFooter);
  // Exactly one top-level command is required (minimum and maximum are both 1). dispatch relies on
  // this when it takes front().
  app.require_subcommand(1);
  app.fallthrough();  // --server, --json and --timeout may follow the command too

  std::string server = "localhost:5001";
  bool json = false;
  // The default of 30 s is shown in help; the check keeps any given value within 1 to 3600.
  int timeoutS = 30;
  app.add_option("--server,--addr", server, "Server address host:port")->capture_default_str();
  app.add_flag("--json", json, "Machine-readable JSON results on standard output");
  app.add_option("--timeout", timeoutS, "Seconds to wait for each answer of the server")
      ->capture_default_str()
      ->check(CLI::Range(1, 3600));
  std::string tlsCa, tokenFile;
  app.add_option("--tls-ca", tlsCa, "Speak TLS, trusting this CA certificate (PEM file)");
  // When --token-file is absent, CLI11 takes the path from the environment variable
  // KELP_AMP_TOKEN_FILE.
  app.add_option("--token-file", tokenFile, "File with the server's token")
      ->envname("KELP_AMP_TOKEN_FILE");

  // Values of the subcommands' arguments.
  std::string text, type, file, out, address, length, offset = "0", crc, data;
  // These are shared across commands: for example, channel is bound by mixer, gain, limit, delay,
  // biquad and biquads, and mute by both gain and eq import. Only the parsed command's values are
  // read. logPort defaults to 3490.
  int channel = 0, stage = 0, freq = 0, samples = 0, code = 0, slot = 0, level = 0, logPort = 3490;
  float gain = 0, quality = 0, threshold = 0, attack = 0, release = 0;
  bool mute = false, invert = false, bypass = false;
  // This stays empty when image session gets no mode argument, and it is passed to CmdImageSession
  // as it is.
  std::optional<int> mode;
  std::vector<float> values;
  std::vector<std::string> filters;
  EqImportArgs importArgs;

  // Remote methods.
  auto* hello = Sub(app, "hello", "SayHello: the server answers NAME followed by \"test\"",
                    "kelpctl hello Bob");
  hello->add_option("name", text, "Name to send");
  Sub(app, "ports", "GetPortList: the serial ports the server would search", "kelpctl ports");
  auto* name = Sub(app, "name", "SerialGetName, or SerialSetName with an argument",
                   std::string("kelpctl name ") + kelp::platform::kExamplePortName);
  name->add_option("path", text, "Device path to set");
  Sub(app, "open", "SerialOpen: find the amplifier and open the link", "kelpctl open");
  Sub(app, "close", "SerialClose: close the link", "kelpctl close");
  auto* mixer = Sub(app, "mixer", "AmpMixerSet: one mixer row (input levels) of an output channel",
                    "kelpctl mixer 3 1 0 0 1");
  mixer->add_option("channel", channel, "Output channel 0-11")->required();
  mixer->add_option("values", values, "One value per input");
  auto* gainCmd =
      Sub(app, "gain", "AmpGainSet: gain of an output channel in dB", "kelpctl gain 0 -3.5 --mute");
  gainCmd->add_option("channel", channel, "Output channel 0-11")->required();
  gainCmd->add_option("gain", gain, "Gain in dB")->required();
  gainCmd->add_flag("--mute", mute, "Mute the channel");
  gainCmd->add_flag("--invert", invert, "Invert the polarity");
  auto* limit = Sub(app, "limit", "AmpLimitSet: limiter of an output channel",
                    "kelpctl limit 0 -6 -10 5 100");
  limit->add_option("channel", channel, "Output channel 0-11")->required();
  limit->add_option("gain", gain, "Gain")->required();
  limit->add_option("threshold", threshold, "Threshold")->required();
  limit->add_option("attack", attack, "Attack time")->required();
  limit->add_option("release", release, "Release time")->required();
  auto* delay = Sub(app, "delay", "AmpDelaySet: delay of an output channel in samples",
                    "kelpctl delay 2 480");
  delay->add_option("channel", channel, "Output channel 0-11")->required();
  delay->add_option("samples", samples, "Delay in samples")->required();
  delay->add_flag("--bypass", bypass, "Set the request's bypass flag");
  auto* biquad = Sub(app, "biquad", "AmpBiquadSet: one filter stage of an output channel",
                     "kelpctl biquad 0 3 1000 -3 1.4 EQUALIZER");
  biquad->add_option("channel", channel, "Output channel 0-11")->required();
  biquad->add_option("stage", stage, "Filter stage 0-37")->required();
  biquad->add_option("frequency", freq, "Frequency in Hz")->required();
  biquad->add_option("gain", gain, "Gain in dB")->required();
  biquad->add_option("quality", quality, "Quality (Q)")->required();
  biquad
      ->add_option("type", type, "Filter type: EQUALIZER, LOWSHELV2, HIGHPASS2, ... or its number")
      ->required();
  auto* biquads =
      Sub(app, "biquads", "AmpBiquadsSet: a channel's filters, slot 0 onwards, in one block",
          "kelpctl biquads 0 1000:-3:1.4:EQUALIZER 80:0:0.71:HIGHPASS2");
  biquads->add_option("channel", channel, "Output channel 0-11")->required();
  biquads->add_option("filters", filters, "FREQUENCY:GAIN:Q:TYPE per slot");
  auto* flash =
      Sub(app, "flash", "AmpFlashCmd: a console command for the amplifier", "kelpctl flash reboot");
  flash->add_option("text", text, "Command text")->required();
  auto* read = Sub(app, "read", "SerialRead with a raw command frame (code byte + payload)",
                   "kelpctl read 9 '{\"method\":\"version\",\"type\":\"read\"}'");
  // The code must fit the single code byte of a command frame; values outside 0-255 fail the
  // parse.
  read->add_option("code", code, "Command code 0-255")->required()->check(CLI::Range(0, 255));
  read->add_option("payload", text, "Payload, as a rule JSON");
  auto* write = Sub(app, "write", "SerialWrite with a raw command frame (code byte + payload)",
                    "kelpctl write 5 '{\"level\":2}'");
  write->add_option("code", code, "Command code 0-255")->required()->check(CLI::Range(0, 255));
  write->add_option("payload", text, "Payload, as a rule JSON");

  // Command channel.
  Sub(app, "version", "The server's version", "kelpctl version");
  Sub(app, "info", "Device information: name, software version and CRC, hardware version",
      "kelpctl info");
  Sub(app, "status", "Whether the link to the amplifier is open", "kelpctl status");
  Sub(app, "clipper", "The amplifier's clipper state", "kelpctl clipper");
  auto* logLevel =
      Sub(app, "log-level", "Set the amplifier's device-log level", "kelpctl log-level 3");
  logLevel->add_option("level", level, "Log level")->required();

  auto* preset = Sub(app, "preset", "Preset slots 1-6: list, read, call, store, delete",
                     "kelpctl preset list");
  // preset demands one of its subcommands, so sub() is never empty inside the preset branch of
  // dispatch.
  preset->require_subcommand(1);
  Sub(*preset, "list", "All six slots with name and CRC", "kelpctl preset list");
  auto* presetRead = Sub(*preset, "read", "One slot's name and CRC", "kelpctl preset read 2");
  presetRead->add_option("slot", slot, "Slot number")->required();
  auto* presetCall = Sub(*preset, "call", "Activate a slot", "kelpctl preset call 2");
  presetCall->add_option("slot", slot, "Slot number")->required();
  auto* presetStore = Sub(*preset, "store", "Save the current EQ into a slot under a name",
                          "kelpctl preset store 3 \"Meeting room\"");
  presetStore->add_option("slot", slot, "Slot number")->required();
  // Only the help text states the 20-byte limit; nothing here checks the name's length.
  presetStore->add_option("name", text, "Name, at most 20 bytes once encoded for the amplifier")
      ->required();
  auto* presetDelete = Sub(*preset, "delete", "Clear a slot", "kelpctl preset delete 3");
  presetDelete->add_option("slot", slot, "Slot number")->required();

  auto* eq = Sub(app, "eq", "The whole EQ: get, put, import filter settings, plot",
                 "kelpctl eq get --out eq.json");
  eq->require_subcommand(1);
  auto* eqGet =
      Sub(*eq, "get", "Read the amplifier's EQ as a JSON document", "kelpctl eq get --out eq.json");
  eqGet->add_option("--out", out, "Write the document to this file instead of standard output");
  auto* eqPut =
      Sub(*eq, "put", "Write an EQ JSON document to the amplifier", "kelpctl eq put eq.json");
  eqPut->add_option("file", file, "EQ JSON document")->required();
  auto* eqImport =
      Sub(*eq, "import",
          "Send a room-measurement program's filter settings as one channel's biquads\n"
          "(REW, AutoEQ and Equalizer APO Filter/Preamp lines: PK, LS, HS, LS/HS 6dB and\n"
          "12dB, LSC, HSC, LP, HP, LP1, HP1, LPQ, HPQ, AP, BP with Q or BW Oct; OFF lines are\n"
          "skipped; the amplifier has no notch type)",
          "kelpctl eq import examples/filters-listening-room.txt --channel 0 --dry-run");
  eqImport->add_option("file", importArgs.file, "Filter-settings text file")->required();
  eqImport->add_option("--channel", importArgs.channel, "Output channel 0-11")->required();
  eqImport->add_flag("--dry-run", importArgs.dryRun, "Print the biquads instead of sending them");
  eqImport->add_flag("--clip", importArgs.clip,
                     "Clamp gains and qualities outside the amplifier's range (each is listed)");
  eqImport
      ->add_option("--preamp", importArgs.preamp,
                   "What a Preamp line becomes: gain (the channel's gain, whole dB rounded\n"
                   "toward more attenuation, before the filters) or ignore")
      ->check(CLI::IsMember({"gain", "ignore"}));
  // The "!" form makes --no-mute store false. The returned pointer is kept so dispatch can tell
  // whether either form was given.
  auto* importMute =
      eqImport->add_flag("--mute,!--no-mute", mute, "With --preamp gain: mute or not");
  auto* importInvert = eqImport->add_flag("--invert,!--no-invert", invert,
                                          "With --preamp gain: inverted polarity or not");

  EqPlotArgs plotArgs;
  auto* eqPlot = Sub(*eq, "plot",
                     "Draw the magnitude response of each channel's filter stages as an SVG\n"
                     "picture (20 Hz-20 kHz, every stage thin, their sum bold)",
                     "kelpctl eq plot --channel 0 --out channel0.svg");
  eqPlot->add_option("--out", plotArgs.out, "SVG file to write")->required();
  auto* plotChannel = eqPlot->add_option("--channel", plotArgs.channel, "Output channel 0-11")
                          ->check(CLI::Range(0, 11));
  // --all and --channel cannot be combined; neither of them is required here.
  eqPlot->add_flag("--all", plotArgs.all, "Every channel, one panel each")->excludes(plotChannel);
  eqPlot->add_option("--file", plotArgs.file,
                     "Draw a filter-settings file as eq import would send it, instead of the "
                     "amplifier's EQ");
  eqPlot->add_option("--rate", plotArgs.rate, "Sample rate in Hz")
      ->capture_default_str()
      ->check(CLI::Range(8000.0, 384000.0));
  eqPlot->add_flag("--clip", plotArgs.clip, "With --file: clamp as eq import --clip does");

  auto* backup = Sub(app, "backup",
                     "Save device information, the whole EQ and the preset slots' names and CRCs",
                     "kelpctl backup amp.json");
  backup->add_option("file", file, "Backup JSON file to write")->required();
  auto* restore =
      Sub(app, "restore",
          "Write a backup's EQ back: shows the differences first, then reads the EQ back",
          "kelpctl restore amp.json --dry-run");
  restore->add_option("file", file, "Backup JSON file")->required();
  bool restoreDryRun = false;
  restore->add_flag("--dry-run", restoreDryRun, "Show the differences only");

  auto* image =
      Sub(app, "image", "Single firmware-image steps: session, erase, read, write, active",
          "kelpctl image session");
  image->require_subcommand(1);
  auto* imageSession =
      Sub(*image, "session", "Read the running mode, or switch it (1 application, 2 boot loader)",
          "kelpctl image session 2");
  // The range check applies only to a given mode; an omitted one leaves the optional empty.
  imageSession->add_option("mode", mode, "1 application, 2 boot loader")->check(CLI::Range(1, 2));
  auto* imageErase = Sub(*image, "erase", "Erase a flash range", "kelpctl image erase 0x8000 4096");
  imageErase->add_option("address", address, "Start address (decimal or 0x hex)")->required();
  imageErase->add_option("length", length, "Byte count")->required();
  auto* imageRead =
      Sub(*image, "read", "Read image data", "kelpctl image read 0x8000 4096 --offset 256");
  imageRead->add_option("address", address, "Image address")->required();
  imageRead->add_option("length", length, "Byte count")->required();
  // Addresses, lengths and offsets stay as strings here because the help allows decimal or 0x hex;
  // the Cmd functions turn them into numbers.
  imageRead->add_option("--offset", offset, "Offset in the image")->capture_default_str();
  auto* imageWrite = Sub(*image, "write", "Write image data (hex bytes) at an offset of the image",
                         "kelpctl image write 0x8000 4096 0 0102a0ff");
  imageWrite->add_option("address", address, "Image address")->required();
  imageWrite->add_option("length", length, "Length of the whole image")->required();
  imageWrite->add_option("offset", offset, "Offset of these bytes")->required();
  imageWrite->add_option("data", data, "Bytes as hex digits")->required();
  auto* imageActive = Sub(*image, "active", "Activate a written image with its CRC",
                          "kelpctl image active 0x8000 4096 0x1234ABCD");
  imageActive->add_option("address", address, "Image address")->required();
  imageActive->add_option("length", length, "Image length")->required();
  imageActive->add_option("crc", crc, "CRC of the image")->required();

  auto* update =
      Sub(app, "update", "Flash an Intel HEX file (progress bar; Ctrl+C cancels), or status/cancel",
          "kelpctl update firmware.hex");
  // update does not require a subcommand, so "kelpctl update firmware.hex" parses with no nested
  // command and a file, and "update status" parses with an empty file.
  update->add_option("file", file, "Intel HEX file, read by the server on its machine");
  Sub(*update, "status", "State and progress of the running or last update",
      "kelpctl update status");
  Sub(*update, "cancel", "Cancel the running update", "kelpctl update cancel");

  auto* logs = Sub(app, "logs", "Stream the amplifier's device log to standard output until Ctrl+C",
                   "kelpctl logs");
  logs->add_option("--port", logPort, "TCP port of the server's log stream")->capture_default_str();

  std::vector<std::string> kinds;
  Sub(app, "state", "The server's live state: link, device, channels, presets, update",
      "kelpctl state --json");
  auto* watch = Sub(app, "watch",
                    "Every change of the live state, one line each, until Ctrl+C\n"
                    "(kinds: link, tuning, eq, preset, update, clipper, device, watchdog, or a\n"
                    "full name such as tuning_sent)",
                    "kelpctl watch --kind tuning --kind link");
  // Each --kind adds one prefix; an empty list is passed as it is to CmdWatch.
  watch->add_option("--kind", kinds, "Only events whose kind starts with this (repeatable)");

  // --json counts before parsing, so that an argument error gets the object too.
  for (std::size_t i = 1; i < args.size(); ++i) {
    // This raw scan cannot tell the flag from a word that only looks like it. Once parsing
    // succeeds, the parsed value replaces it.
    if (args[i] == "--json") SetJsonOutput(true);
  }
  // This check runs before parsing, so a non-UTF-8 argument exits with 2 and never reaches CLI11.
  if (const auto bad = NonUtf8Argument(args)) return Finish(Fail(kExitBadArgs, *bad));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  const int argc = static_cast<int>(argv.size());
  try {
    app.parse(argc, argv.data());
  } catch (const CLI::CallForHelp& e) {
    // Help requests return through app.exit, which prints the help, and not through Finish, so
    // --json prints no object for them.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // First, the parse error is explained as a mistyped command with a "did you mean" hint where
    // possible.
    if (auto m = FindMistyped(app, argc, argv.data()))
      return Finish(Fail(kExitBadArgs, UnknownCommand(*m)));
    // No command was parsed and words are left over, so the first leftover word is reported as an
    // unknown option.
    if (app.get_subcommands().empty() && !app.remaining().empty()) {
      const std::string word = app.remaining().front();
      return Finish(Fail(kExitBadArgs, "unknown option '" + word + "' (see kelpctl --help)"));
    }
    // Otherwise, CLI11's own message is used with a pointer to the help.
    return Finish(Fail(kExitBadArgs, std::string(e.what()) + " (see kelpctl --help)"));
  }
  SetJsonOutput(json);

  // When LoadAccess yields nothing, Run ends with exit code 2 and adds no message of its own.
  const auto access = LoadAccess(tlsCa, tokenFile);
  if (!access) return Finish(kExitBadArgs);
  // Each answer the client waits for gets timeoutS seconds, and TLS and the token come from
  // access.
  Client c(server, std::chrono::seconds(timeoutS), *access);
  // A watch prints its events as they come, not one object at its end.
  if (app.got_subcommand("watch")) return CmdWatch(c, json, kinds);
  const auto dispatch = [&]() -> int {
    // front() is always present, because the root requires exactly one subcommand.
    const CLI::App* cmd = app.get_subcommands().front();
    const std::string n = cmd->get_name();
    // This gives an empty text when the command has no nested subcommand, as with update given
    // only a file.
    const auto sub = [&] {
      return cmd->get_subcommands().empty() ? std::string()
                                            : cmd->get_subcommands().front()->get_name();
    };

    if (n == "state") return CmdState(c);
    if (n == "hello") return CmdHello(c, text);
    if (n == "ports") return CmdPorts(c);
    if (n == "name") return CmdName(c, text);
    if (n == "open") return CmdOpen(c);
    if (n == "close") return CmdClose(c);
    if (n == "mixer") return CmdMixer(c, channel, values);
    if (n == "gain") return CmdGain(c, channel, gain, mute, invert);
    if (n == "limit") return CmdLimit(c, channel, gain, threshold, attack, release);
    if (n == "delay") return CmdDelay(c, channel, samples, bypass);
    if (n == "biquad") return CmdBiquad(c, channel, stage, freq, gain, quality, type);
    if (n == "biquads") return CmdBiquads(c, channel, filters);
    if (n == "flash") return CmdFlash(c, text);
    if (n == "read") return CmdRawRead(c, code, text);
    if (n == "write") return CmdRawWrite(c, code, text);
    if (n == "version") return CmdVersion(c);
    if (n == "info") return CmdInfo(c);
    if (n == "status") return CmdStatus(c);
    if (n == "clipper") return CmdClipper(c);
    if (n == "log-level") return CmdLogLevel(c, level);
    if (n == "preset") {
      const std::string s = sub();
      if (s == "list") return CmdPresetList(c);
      if (s == "read") return CmdPresetRead(c, slot);
      // call, store and delete all end up here; s tells CmdPresetWrite which one it is.
      return CmdPresetWrite(c, s, slot, text);
    }
    if (n == "eq") {
      const std::string s = sub();
      if (s == "get") return CmdEqGet(c, out);
      if (s == "put") return CmdEqPut(c, file);
      if (s == "plot") return CmdEqPlot(c, plotArgs);
      // Given or not: an absent one is taken from what the server knows, never guessed.
      if (importMute->count()) importArgs.mute = mute;
      if (importInvert->count()) importArgs.invert = invert;
      // Because eq requires a subcommand, only import is left at this point.
      return CmdEqImport(c, importArgs);
    }
    if (n == "backup") return CmdBackup(c, file);
    if (n == "restore") return CmdRestore(c, file, restoreDryRun);
    if (n == "image") {
      const std::string s = sub();
      if (s == "session") return CmdImageSession(c, mode);
      if (s == "erase") return CmdImageErase(c, address, length);
      if (s == "read") return CmdImageRead(c, address, length, offset);
      if (s == "write") return CmdImageWrite(c, address, length, offset, data);
      // Because image requires a subcommand, only active is left at this point.
      return CmdImageActive(c, address, length, crc);
    }
    if (n == "update") {
      const std::string s = sub();
      if (s == "status") return CmdUpdateStatus(c);
      if (s == "cancel") return CmdUpdateCancel(c);
      // Without a nested command, update needs a file. An empty file means the user named neither
      // one.
      if (file.empty())
        return Fail(kExitBadArgs,
                    "update: name a HEX file, or status or cancel (see kelpctl update --help)");
      return CmdUpdate(c, file);
    }
    // state and watch are handled earlier, so logs is the only command left at this point. It
    // connects to the log stream's own port on the server's host and does not use the Client.
    return CmdLogs(server, logPort);
  };
  // Finish prints the single JSON object once, after the command has stored its result and notes.
  return Finish(dispatch());
}

}  // namespace

int main(int argc, char** argv) {
  // The console, time zone and name resolver are prepared before any argument is read or any
  // address is resolved.
  kelp::platform::PrepareConsole();
  kelp::platform::UseSystemTimeZone();
  kelp::platform::UseSystemNameResolver();
  // Whatever a library throws on a bad input ends with one line and a status, never with
  // std::terminate.
  try {
    return Run(kelp::platform::Utf8Arguments(argc, argv));
  } catch (const std::exception& e) {
    // This goes through Fail but not Finish, so with --json the message appears on standard error
    // and no object is printed.
    return Fail(kExitBadArgs, std::string("kelpctl: ") + e.what());
  }
}
