// kelpctl end to end: the real kelpctl binary against the real server and ampsim.
// Checks what a user sees (standard output, --json, one error line, exit code) and
// what reached the amplifier (ampsim's request log).

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "amp_fixture.h"
#include "core/bytes.h"

namespace kelp::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Runs the real kelpctl binary as a child process against the server and the ampsim simulator that
// AmpFixture starts, and checks both what a user sees and what ampsim logged. KelpctlE2E wraps
// every run: Args prepends the fixture's gRPC port, Spawn starts the child, Finish waits for it
// and drains its pipes, and Ok, OkJson and Fails add the checks for success, for the --json object
// and for a one-line failure. Since and BlockSends read ampsim's request log, so tests note the
// log size before a command and compare after it. The KelpctlCli tests need no fixture;
// KelpctlUpdate adds a prepared Intel HEX image.
constexpr int kOk = 0, kRefused = 1, kBadArgs = 2, kUnreachable = 3, kCancelled = 4;

// The one object of --json: "ok", "exit", "error", "notes" and "result", in this order,
// consistent with each other and with the exit code.
bool IsOutcome(const Json& j, int code) {
  // Requires exactly five members, checked by position. ordered_json keeps insertion order, so
  // items() walks them in the order kelpctl printed them. A non-object is rejected, and that
  // includes the discarded value a failed non-throwing parse gives.
  if (!j.is_object() || j.size() != 5) return false;
  const std::vector<std::string> keys = {"ok", "exit", "error", "notes", "result"};
  // i cannot run past the five keys, because the size was checked above.
  std::size_t i = 0;
  for (const auto& [k, v] : j.items()) {
    if (k != keys[i++]) return false;
  }
  // ok is true and error is empty exactly when code is 0. For code 3, ok must be false, exit must
  // be 3 and error must be a non-empty string.
  return j["ok"] == (code == 0) && j["exit"] == code && j["error"].is_string() &&
         j["error"].get<std::string>().empty() == (code == 0) && j["notes"].is_array() &&
         j["result"].is_object();
}

struct Outcome {
  int code = -1;
  std::string out, err;
};

// Splits on newlines with getline, so a trailing newline adds no empty last entry and empty text
// gives no lines: "a\nb\n" gives two.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Lower-case, two digits per byte, high nibble first: the byte 0x0c becomes "0c".
std::string Hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto v : b) s += {d[v >> 4], d[v & 15]};
  return s;
}

// A scratch folder for files the commands read and write.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the template must be a writable array
    // rather than a string literal.
    char tmpl[] = "/tmp/kelpctl-e2e-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload ignores removal failures, so the destructor never throws.
    fs::remove_all(path, ec);
  }
  std::string Write(const std::string& name, const std::string& text) const {
    // Binary mode writes the text byte for byte, line ends included. The temporary stream is
    // destroyed, and so flushed and closed, before the path is returned.
    std::ofstream(path / name, std::ios::binary) << text;
    return (path / name).string();
  }
};

// A file from the source tree's examples folder; KELP_SOURCE_DIR is a macro giving that tree's
// root.
std::string Sample(const std::string& name) {
  return std::string(KELP_SOURCE_DIR) + "/examples/" + name;
}

// Intel HEX text for `data` at `address` (16 bytes per record, extended linear address).
std::string IntelHex(std::uint32_t address, const Bytes& data) {
  // Each record is a byte count, a 16-bit address, a type and the payload, followed by a checksum
  // that makes the byte sum zero mod 256. It is written as upper-case hex after a colon.
  std::string out;
  auto record = [&](std::uint8_t type, std::uint16_t addr, const Bytes& payload) {
    Bytes r = {static_cast<std::uint8_t>(payload.size()), static_cast<std::uint8_t>(addr >> 8),
               static_cast<std::uint8_t>(addr), type};
    r.insert(r.end(), payload.begin(), payload.end());
    std::uint8_t sum = 0;
    for (auto b : r) sum = static_cast<std::uint8_t>(sum + b);
    // Two's complement of the running sum: for a sum of 0x05 the checksum byte is 0xFB.
    r.push_back(static_cast<std::uint8_t>(-sum));
    std::string hex = Hex(r);
    for (auto& ch : hex) ch = static_cast<char>(std::toupper(ch));
    out += ":" + hex + "\n";
  };
  // The type 4 record carries the upper 16 address bits and is written only once. Data records
  // therefore carry only the low 16 bits of address + i, and the upper half stays the same for the
  // whole image.
  record(4, 0,
         {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16)});
  for (std::size_t i = 0; i < data.size(); i += 16) {
    // The last chunk may be shorter: 32 bytes give two full records, and 1000 bytes give 62
    // records of 16 and one of 8.
    const Bytes chunk(data.begin() + i, data.begin() + std::min(data.size(), i + 16));
    record(0, static_cast<std::uint16_t>(address + i), chunk);
  }
  // Type 1 is the end-of-file record, with no payload.
  record(1, 0, {});
  return out;
}

class KelpctlE2E : public AmpFixture {
 protected:
  // --server goes in front of everything, so it reaches kelpctl as a global option ahead of the
  // command.
  std::vector<std::string> Args(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--server", "127.0.0.1:" + std::to_string(GrpcPort())});
    return args;
  }
  // Starts kelpctl against the fixture's server; the caller waits for it.
  std::unique_ptr<ServerProcess> Spawn(std::vector<std::string> args) const {
    ServerProcess::Options o;
    o.binary = KELPCTL_BINARY;
    o.args = Args(std::move(args));
    return std::make_unique<ServerProcess>(o);
  }
  // The process made by Spawn lives only until Finish returns.
  Outcome Run(std::vector<std::string> args) const { return Finish(*Spawn(std::move(args))); }
  // Static, so it also ends processes a test spawned and signalled itself, such as watch, logs and
  // update. A run that does not end within 60 s fails the test and reports code -1.
  static Outcome Finish(ServerProcess& p) {
    auto code = p.Wait(60s);
    EXPECT_TRUE(code) << "kelpctl did not end";
    p.WaitStdout("\x01", 10s);  // returns once the output pipes closed: all output read
    return {code.value_or(-1), p.Stdout(), p.Stderr()};
  }
  // Runs kelpctl and expects success with nothing on standard error.
  std::string Ok(std::vector<std::string> args) const {
    // args is kept so the whole command line can be echoed in failure messages.
    const Outcome o = Run(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(o.code, kOk) << joined << "\n" << o.err;
    EXPECT_EQ(o.err, "") << joined;
    return o.out;
  }
  // Runs kelpctl with --json, expects success in the one object every command prints,
  // and returns its "result".
  Json OkJson(std::vector<std::string> args) const {
    // --json is put first, and Args then puts --server in front of it, so the child's arguments
    // begin --server host:port --json.
    args.insert(args.begin(), "--json");
    const std::string out = Ok(args);
    // Parses without exceptions. Malformed output becomes a discarded value, IsOutcome fails and
    // an empty Json is returned instead of throwing.
    const Json j = Json::parse(out, nullptr, false);
    EXPECT_TRUE(IsOutcome(j, kOk)) << out;
    // A successful --json run must carry no notes; tests that expect notes call Run and check them
    // directly.
    EXPECT_EQ(j.value("notes", Json::array()), Json::array()) << out;
    return j.is_object() ? j.value("result", Json()) : Json();
  }
  // Runs kelpctl and expects failure `code` with exactly one line on standard error.
  Outcome Fails(std::vector<std::string> args, int code, const std::string& errPart) const {
    // Standard output is not checked here. Callers check o.out themselves, because with --json the
    // failure object is printed there.
    Outcome o = Run(args);
    EXPECT_EQ(o.code, code) << args.front() << ": " << o.err;
    EXPECT_EQ(Lines(o.err).size(), 1u) << o.err;
    EXPECT_EQ(o.err.rfind("kelpctl: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(errPart), std::string::npos) << o.err;
    return o;
  }
  // Requests ampsim logged after the first `from`.
  // What kelpctl caused since request `from`: the watchdog's device checks (Version
  // Reads every 3 s) left out, as a slow run may see one between any two calls.
  std::vector<kelp::test::LoggedRequest> Since(std::size_t from) {
    // from is clamped to the log size, so a from past the end gives an empty list instead of an
    // iterator past the end.
    auto all = Sim().Requests();
    std::vector<kelp::test::LoggedRequest> out(
        all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
    std::erase_if(out, [](const auto& r) { return r.Ogi() == std::tuple{0, 1, 0}; });
    return out;
  }
  // Block sends (Log Show, module 12) ampsim received.
  std::vector<kelp::test::LoggedRequest> BlockSends() {
    std::vector<kelp::test::LoggedRequest> out;
    // Int returns an optional, so a request without an md field compares unequal to 12 and is
    // skipped.
    for (auto& r : LogShows())
      if (r.Int("md") == 12) out.push_back(r);
    return out;
  }
};

// ---- without a server -----------------------------------------------------------

TEST(KelpctlCli, HelpShowsExamplesEverywhere) {
  // Every command path, including each subcommand; --help is appended to each one below.
  const std::vector<std::vector<std::string>> commands = {{},
                                                          {"hello"},
                                                          {"ports"},
                                                          {"name"},
                                                          {"open"},
                                                          {"close"},
                                                          {"mixer"},
                                                          {"gain"},
                                                          {"limit"},
                                                          {"delay"},
                                                          {"biquad"},
                                                          {"biquads"},
                                                          {"flash"},
                                                          {"read"},
                                                          {"write"},
                                                          {"version"},
                                                          {"info"},
                                                          {"status"},
                                                          {"clipper"},
                                                          {"log-level"},
                                                          {"preset"},
                                                          {"preset", "list"},
                                                          {"preset", "read"},
                                                          {"preset", "call"},
                                                          {"preset", "store"},
                                                          {"preset", "delete"},
                                                          {"eq"},
                                                          {"eq", "get"},
                                                          {"eq", "put"},
                                                          {"eq", "import"},
                                                          {"image"},
                                                          {"image", "session"},
                                                          {"image", "erase"},
                                                          {"image", "read"},
                                                          {"image", "write"},
                                                          {"image", "active"},
                                                          {"update"},
                                                          {"update", "status"},
                                                          {"update", "cancel"},
                                                          {"logs"}};
  for (auto args : commands) {
    args.push_back("--help");
    ServerProcess::Options o;
    o.binary = KELPCTL_BINARY;
    o.args = args;
    ServerProcess p(o);
    // Wait() with no timeout; the help of every command must exit 0.
    ASSERT_EQ(p.Wait(), 0) << args.front();
    p.WaitStdout("\x01", 10s);
    const std::string out = p.Stdout();
    // The top-level help (args then holds only --help) shows "Examples:", while each command's
    // help shows "Example:". Either heading must be followed by a line starting with kelpctl.
    EXPECT_NE(out.find(args.size() == 1 ? "Examples:\n  kelpctl" : "Example:\n  kelpctl"),
              std::string::npos)
        << args.front() << "\n"
        << out;
  }
}

TEST(KelpctlCli, BadArgumentsAndNoServerHaveTheirOwnExitCodes) {
  TempDir tmp;
  // A port nothing is expected to listen on, so commands that need the server fail as unreachable
  // (exit 3).
  const std::string free = "127.0.0.1:" + std::to_string(FreePort());
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string errPart;
  };
  // A misspelt subcommand gets a did-you-mean hint naming its parent's help, while an unknown
  // top-level word gets only the help hint. File, number and range faults exit 2 even with no
  // server listening, so they are found before any connection. Only the last four cases reach for
  // the server.
  const std::vector<Case> cases = {
      {{"frobnicate"}, kBadArgs, "unknown command 'frobnicate' (see kelpctl --help)"},
      {{"lst"}, kBadArgs, "unknown command 'lst' (see kelpctl --help)"},
      {{"preset", "lst"},
       kBadArgs,
       "unknown command 'lst' (did you mean 'list'? see kelpctl preset --help)"},
      {{"--timeout", "5", "eq", "gte"},
       kBadArgs,
       "unknown command 'gte' (did you mean 'get'? see kelpctl eq --help)"},
      {{"image", "sesion"}, kBadArgs, "did you mean 'session'?"},
      {{}, kBadArgs, "subcommand"},
      {{"gain", "0"}, kBadArgs, "gain"},
      {{"preset"}, kBadArgs, "subcommand"},
      {{"eq", "import", Sample("filters-subwoofer.txt")}, kBadArgs, "--channel"},
      {{"eq", "import", Sample("filters-subwoofer.txt"), "--channel", "12"}, kBadArgs, "--channel"},
      {{"eq", "import", tmp.path.string() + "/missing.txt", "--channel", "0"},
       kBadArgs,
       "cannot open the file"},
      {{"eq", "put", tmp.Write("bad.json", "{\"Gain\": [")}, kBadArgs, "not an EQ document"},
      {{"image", "erase", "zz", "16"}, kBadArgs, "address \"zz\" is not a number"},
      {{"image", "write", "0", "16", "0", "abc"}, kBadArgs, "not hex bytes"},
      {{"image", "session", "3"}, kBadArgs, "not in range"},
      {{"biquad", "0", "0", "100", "0", "1", "WOBBLE"}, kBadArgs, "unknown filter type \"WOBBLE\""},
      {{"biquads", "0", "100:0:1"}, kBadArgs, "is not FREQUENCY:GAIN:Q:TYPE"},
      {{"update"}, kBadArgs, "name a HEX file"},
      {{"update", tmp.path.string() + "/none.hex"}, kBadArgs, "no such file"},
      {{"--server", free, "info"}, kUnreachable, "cannot reach the server at " + free},
      {{"--server", free, "--json", "gain", "0", "-3"}, kUnreachable, "cannot reach the server"},
      {{"--server", free, "logs", "--port", std::to_string(FreePort())},
       kUnreachable,
       "cannot reach the log stream"},
      {{"--addr", free, "status"}, kUnreachable, "cannot reach the server at " + free},
  };
  for (const auto& c : cases) {
    ServerProcess::Options o;
    o.binary = KELPCTL_BINARY;
    o.args = c.args;
    // --server free is prepended unless the case starts with --server or --addr. The --addr case
    // expects the same unreachable message, so kelpctl accepts it as the server address.
    if (o.args.empty() || (o.args[0] != "--server" && o.args[0] != "--addr"))
      o.args.insert(o.args.begin(), {"--server", free});
    ServerProcess p(o);
    const auto code = p.Wait(60s);
    p.WaitStdout("\x01", 10s);
    // A short label for failure messages: the first two arguments, or "(none)".
    const std::string what =
        c.args.empty() ? "(none)" : c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(code, c.code) << what << ": " << p.Stderr();
    EXPECT_EQ(Lines(p.Stderr()).size(), 1u) << what << ": " << p.Stderr();
    EXPECT_NE(p.Stderr().find(c.errPart), std::string::npos) << what << ": " << p.Stderr();
    // With --json the one object goes to standard output, failures included.
    if (std::find(c.args.begin(), c.args.end(), "--json") == c.args.end()) {
      // Without --json a failure writes nothing to standard output, only the one error line.
      EXPECT_EQ(p.Stdout(), "") << what;
    } else {
      EXPECT_TRUE(IsOutcome(Json::parse(p.Stdout(), nullptr, false), c.code)) << p.Stdout();
    }
  }
}

// ---- remote methods ---------------------------------------------------------------

TEST_F(KelpctlE2E, RemoteMethods) {
  // ampsim starts with no extra options, and the link to it is closed at first, which the next
  // calls rely on.
  Start({{}});
  // hello answers with the given name followed by "test".
  EXPECT_EQ(Ok({"hello", "Bob"}), "Bobtest\n");
  EXPECT_EQ(OkJson({"hello", "Bob"}), (Json{{"reply", {{"message", "Bobtest"}}}}));
  EXPECT_EQ(Ok({"ports"}), Sim().PtyPath() + "\n");
  EXPECT_EQ(OkJson({"ports"}), (Json{{"reply", {{"ports", {Sim().PtyPath()}}}}}));

  // Tuning needs the link.
  Fails({"gain", "0", "-3"}, kRefused, "gain: fail: Serial is Close");
  // With --json a failure still prints the one object on standard output: the error text, plus the
  // server's reply under result.
  const Outcome closed =
      Fails({"--json", "mixer", "0", "1"}, kRefused, "mixer: fail: Serial is Close");
  const Json closedJson = Json::parse(closed.out);
  EXPECT_TRUE(IsOutcome(closedJson, kRefused)) << closed.out;
  EXPECT_EQ(closedJson["error"], "mixer: fail: Serial is Close");
  EXPECT_EQ(closedJson["result"]["reply"],
            (Json{{"status", "fail"}, {"error", "Serial is Close"}}));
  EXPECT_EQ(Ok({"status"}), "link closed\n");
  EXPECT_EQ(Ok({"open"}), "link open\n");
  EXPECT_EQ(OkJson({"status"}), (Json{{"open", true}, {"reply", {{"rc", 0}}}}));
  EXPECT_EQ(OkJson({"open"}), (Json{{"reply", {{"status", true}, {"error", ""}}}}));
  EXPECT_EQ(Ok({"name"}), Sim().PtyPath() + "\n");

  EXPECT_EQ(Ok({"mixer", "3", "1", "0", "0", "1"}), "okay\n");
  // A gain the amplifier keeps in whole dB: a note says what it keeps.
  const Outcome gain = Run({"--json", "gain", "0", "-3.5", "--mute"});
  EXPECT_EQ(gain.code, kOk) << gain.err;
  EXPECT_EQ(gain.err, "");
  const Json gainJson = Json::parse(gain.out);
  EXPECT_TRUE(IsOutcome(gainJson, kOk)) << gain.out;
  EXPECT_EQ(gainJson["notes"],
            (Json{"gain -3.5 is kept as -3: the channel gain has whole-dB steps"}));
  EXPECT_EQ(gainJson["result"],
            Json::parse(R"({"request":{"gain":-3.5,"mute":true,"invert":false,"channel":0},)"
                        R"("reply":{"status":"okay","error":""}})"));
  EXPECT_EQ(Ok({"limit", "1", "-6", "-10", "5", "100"}), "okay\n");
  EXPECT_EQ(Ok({"delay", "2", "480"}), "okay\n");
  // A single stage above slot 0 keeps whole Q: said on standard error, done all the same.
  const Outcome stage = Run({"biquad", "4", "3", "1000", "-3", "1.4", "equalizer"});
  EXPECT_EQ(stage.code, kOk);
  EXPECT_EQ(stage.out, "okay\n");
  EXPECT_EQ(stage.err.rfind("kelpctl: note: Q 1.4 is kept as 1: a single stage keeps whole Q", 0),
            0u)
      << stage.err;
  EXPECT_EQ(Ok({"biquads", "5", "1000:-3:0.5:EQUALIZER", "80:0:0.71:5"}), "okay\n");
  // The cached records reach the amplifier on the next flush; the block goes at once.
  const auto shows = WaitLogShows(5);
  std::map<std::string, std::string> sent;  // "module/channel" -> data
  // A later record for the same module and channel overwrites an earlier one in the map.
  for (const auto& r : shows)
    sent[std::to_string(*r.Int("md")) + "/" + std::to_string(*r.Int("ch"))] =
        Hex(*r.ByteString("data"));
  EXPECT_EQ(sent["1/3"], "01000000000000000000000001000000");  // mixer row 1, 0, 0, 1
  EXPECT_EQ(sent["8/1"], "f4ffffffecffffff0a000000c8000000");  // limiter, values doubled
  EXPECT_EQ(sent["4/2"], "e001000000000000");                  // 480 samples
  EXPECT_EQ(sent["2/4"].substr(0, 16), "03000000e8030000");    // stage 3 at 1000 Hz
  EXPECT_EQ(sent["12/5"],
            "02"
            "03e80c8b12"
            "005011c518");  // the block, at once

  // A console command reaches the amplifier's console.
  EXPECT_EQ(Ok({"flash", "reboot"}), "okay\n");
  // flash passes its text to ampsim's console unchanged.
  EXPECT_EQ(Sim().ConsoleLines(), std::vector<std::string>{"reboot"});

  // A raw frame, as before.
  EXPECT_EQ(Ok({"read", "9", R"({"method":"version","type":"read"})"}),
            R"({"method":"version","type":"readRsp","rc":0,"body":{"version":"0.13.1"}})"
            "\n");
  // close is accepted and reports the link closed; status then shows it closed.
  EXPECT_EQ(Ok({"close"}), "link closed\n");
  EXPECT_EQ(Ok({"status"}), "link closed\n");
}

// Values the amplifier cannot take are refused before anything is sent: exit 2, one
// line naming the valid range, and nothing new in ampsim's request log.
TEST_F(KelpctlE2E, RefusesWhatTheAmplifierCannotTake) {
  Start({{}});
  Ok({"open"});
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"gain", "12", "-3"},
       "gain: channel 12 is outside the amplifier's 0..11 (or 256, the main gain); nothing sent"},
      {{"gain", "-1", "-3"}, "channel -1 is outside the amplifier's 0..11"},
      {{"gain", "0", "4000"}, "gain 4000 dB is outside the amplifier's -3276..+3276 dB"},
      {{"mixer", "12", "1"}, "mixer: channel 12 is outside the amplifier's 0..11"},
      {{"mixer", "0", "1", "200"}, "mixer value 200 is outside the amplifier's -128..+127"},
      {{"mixer", "0", "1", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0",
        "0", "1"},
       "17 values, but a mixer row has 16 inputs"},
      {{"limit", "12", "-6", "-10", "5", "100"}, "channel 12 is outside"},
      {{"limit", "0", "-6", "-10", "5", "3000"}, "release 3000 is outside the amplifier's 0..2550"},
      {{"limit", "0", "-6", "-200", "5", "100"},
       "threshold -200 is outside the amplifier's -128..+127"},
      {{"delay", "0", "-5"}, "delay: delay -5 samples is outside the amplifier's 0..65535 samples"},
      {{"delay", "12", "5"}, "delay: channel 12 is outside"},
      {{"biquad", "12", "0", "1000", "-3", "1", "EQUALIZER"}, "biquad: channel 12 is outside"},
      {{"biquad", "0", "38", "1000", "-3", "1", "EQUALIZER"},
       "biquad: slot 38 is outside the amplifier's 0..37"},
      {{"biquad", "0", "0", "100000", "-3", "1", "EQUALIZER"},
       "frequency 100000 Hz is outside the amplifier's 1..65535 Hz"},
      {{"biquad", "0", "1", "1000", "-13", "1", "EQUALIZER"},
       "gain -13 dB is outside the amplifier's -12..+12 dB"},
      {{"biquad", "0", "1", "1000", "-3", "20", "EQUALIZER"},
       "Q 20 is outside the amplifier's 0.01..10.23"},
      {{"biquad", "0", "1", "1000", "-3", "1", "99"},
       "filter type 99 is not one of the amplifier's"},
      {{"biquads", "12", "1000:-3:1:EQUALIZER"}, "biquads: channel 12 is outside"},
      {{"biquads", "0", "1000:-3:20:EQUALIZER"}, "Q 20 is outside the amplifier's 0.01..10.23"},
      {{"biquads", "0", "1000:-30:1:EQUALIZER"},
       "gain -30 dB is outside the amplifier's -12..+12 dB"},
      {{"biquads", "0", "70000:0:1:EQUALIZER"}, "frequency 70000 Hz is outside"},
      {{"eq", "import", Sample("filters-subwoofer.txt"), "--channel", "12"},
       "eq import: --channel 12 is outside the amplifier's 0..11; nothing sent"},
      {{"preset", "store", "7", "x"}, "preset: slot 7 does not exist: slots are 1-6; nothing sent"},
      {{"preset", "call", "0"}, "slot 0 does not exist"},
      {{"preset", "read", "9"}, "slot 9 does not exist"},
  };
  // 39 filters, one more than a channel's 38 slots. This case is checked after the loop and
  // without the request-log check.
  std::vector<std::string> many = {"biquads", "0"};
  for (int i = 0; i < 39; ++i) many.push_back("1000:0:1:EQUALIZER");
  const Case tooMany{many, "39 filters, but a channel has 38 slots (0-37)"};
  for (const Case& c : cases) {
    // The log size before the refused command, so Since counts only what came after it.
    const std::size_t before = Sim().Requests().size();
    const Outcome o = Fails(c.args, kBadArgs, c.err);
    EXPECT_EQ(o.out, "") << c.args[0];
    Ok({"clipper"});  // everything kelpctl sent before is logged by now
    const auto reqs = Since(before);
    // Exactly one new request, the clipper read, shows that the refused command sent nothing to
    // ampsim.
    ASSERT_EQ(reqs.size(), 1u) << c.err;
    EXPECT_EQ(reqs[0].Ogi(), (std::tuple{0, 65, 5})) << c.err;  // only the clipper read
  }
  Fails(tooMany.args, kBadArgs, tooMany.err);
  // The main gain is channel 256.
  EXPECT_EQ(Ok({"gain", "256", "-6"}), "okay\n");
}

// Every command prints one object of the same shape with --json, on success and on
// failure; the result keeps the server's reply.
TEST_F(KelpctlE2E, OneJsonShapeForEveryCommand) {
  Start({{}});
  TempDir tmp;
  // A one-entry delay document for eq put, tried once with the link closed and once with it open.
  const std::string eqFile =
      tmp.Write("eq.json", R"({"Delay":[{"channel":1,"param":{"sample":48}}]})");
  // 32 bytes of value 7 at 0x8000: one extended-address record and two data records.
  const std::string hexFile = tmp.Write("fw.hex", IntelHex(0x8000, Bytes(32, 7)));
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string resultKey;  // a key the result has ("" for an empty result)
  };
  // With the link closed first, then open.
  const std::vector<Case> closed = {
      {{"hello", "x"}, kOk, "reply"},
      {{"ports"}, kOk, "reply"},
      {{"name"}, kOk, "reply"},
      {{"status"}, kOk, "open"},
      {{"version"}, kOk, "reply"},
      {{"gain", "0", "-3"}, kRefused, "reply"},
      {{"info"}, kRefused, "reply"},
      {{"clipper"}, kRefused, "reply"},
      {{"log-level", "2"}, kRefused, "reply"},
      {{"preset", "list"}, kRefused, ""},
      {{"eq", "get"}, kRefused, ""},
      {{"eq", "put", eqFile}, kRefused, "reply"},
      {{"update", "status"}, kOk, "stateName"},
      {{"update", "cancel"}, kRefused, "reply"},
      {{"gain", "12", "0"}, kBadArgs, ""},
      {{"preset", "lst"}, kBadArgs, ""},
  };
  // Runs in order against the same ampsim, so later cases depend on earlier ones. The link is
  // opened first; preset 5 is stored before it is read, called and deleted; and the read after the
  // delete is refused.
  const std::vector<Case> open = {
      {{"open"}, kOk, "reply"},
      {{"name", Sim().PtyPath()}, kOk, "reply"},
      {{"mixer", "0", "1"}, kOk, "request"},
      {{"gain", "0", "-3"}, kOk, "request"},
      {{"limit", "0", "-6", "-10", "5", "100"}, kOk, "request"},
      {{"delay", "0", "48"}, kOk, "request"},
      {{"biquad", "0", "1", "1000", "-3", "1", "EQUALIZER"}, kOk, "request"},
      {{"biquads", "0", "1000:-3:1:EQUALIZER"}, kOk, "request"},
      {{"flash", "reboot"}, kOk, "reply"},
      {{"read", "9", R"({"method":"version","type":"read"})"}, kOk, "reply"},
      {{"read", "9", "notjson"}, kRefused, "bytes"},
      {{"write", "5", R"({"level":1})"}, kOk, "reply"},
      {{"info"}, kOk, "reply"},
      {{"clipper"}, kOk, "clipper"},
      {{"log-level", "2"}, kOk, "reply"},
      {{"preset", "list"}, kOk, "reply"},
      {{"preset", "store", "5", "Five"}, kOk, "reply"},
      {{"preset", "read", "5"}, kOk, "reply"},
      {{"preset", "call", "5"}, kOk, "reply"},
      {{"preset", "delete", "5"}, kOk, "reply"},
      {{"preset", "read", "5"}, kRefused, "reply"},
      {{"eq", "get"}, kOk, "reply"},
      {{"eq", "get", "--out", tmp.path.string() + "/out.json"}, kOk, "file"},
      {{"eq", "put", eqFile}, kOk, "reply"},
      {{"eq", "import", Sample("filters-subwoofer.txt"), "--channel", "2", "--dry-run"},
       kOk,
       "biquads"},
      {{"eq", "import", Sample("filters-subwoofer.txt"), "--channel", "2"}, kOk, "reply"},
      {{"image", "session"}, kOk, "reply"},
      {{"image", "erase", "0x8000", "64"}, kOk, "reply"},
      {{"image", "write", "0x8000", "64", "0", "0102"}, kOk, "reply"},
      {{"image", "read", "0x8000", "2"}, kOk, "reply"},
      {{"image", "active", "0x8000", "64", "0x1234"}, kOk, "reply"},
      {{"update", hexFile}, kOk, "history"},
      {{"update", "status"}, kOk, "percent"},
      {{"close"}, kOk, "reply"},
  };
  // closed runs before open: the first list needs the link not yet opened, and the second opens it
  // first and closes it last.
  for (const auto* list : {&closed, &open}) {
    for (const Case& c : *list) {
      std::vector<std::string> args = c.args;
      args.insert(args.begin(), "--json");
      const Outcome o = Run(args);
      std::string what;
      for (const auto& a : c.args) what += a + " ";
      EXPECT_EQ(o.code, c.code) << what << o.err;
      // One line of output exactly, whatever the outcome; more than one would make the parse below
      // meaningless.
      ASSERT_EQ(Lines(o.out).size(), 1u) << what << o.out;
      const Json j = Json::parse(o.out, nullptr, false);
      EXPECT_TRUE(IsOutcome(j, c.code)) << what << o.out;
      // On failure, standard error holds exactly the object's error, with the kelpctl: prefix and
      // a newline.
      if (c.code != kOk) {
        EXPECT_EQ("kelpctl: " + j.value("error", "") + "\n", o.err) << what;
      }
      // An empty resultKey demands an empty result object. That covers the argument faults, which
      // send nothing, and preset list and eq get with the link closed.
      if (c.resultKey.empty()) {
        EXPECT_EQ(j["result"], Json::object()) << what << o.out;
      } else {
        EXPECT_TRUE(j["result"].contains(c.resultKey)) << what << o.out;
      }
    }
  }
}

// The amplifier's tuning memory follows tuning writes, so an EQ read-back shows a gain
// and a filter just set.
TEST_F(KelpctlE2E, EqReadBackShowsGainAndFilterChanges) {
  Start({{}});
  Ok({"open"});
  EXPECT_EQ(Ok({"gain", "3", "-6", "--mute"}), "okay\n");
  EXPECT_EQ(Ok({"biquad", "3", "5", "2000", "-4.5", "2", "LOWSHELV2"}), "okay\n");
  EXPECT_EQ(Ok({"biquad", "3", "0", "500", "2.5", "0.71", "EQUALIZER"}), "okay\n");
  WaitLogShows(3);  // the cached gain and stage went out; the block at once
  // reply holds the EQ document; each block in it is a list of entries, one per channel.
  const Json doc = OkJson({"eq", "get"})["reply"];
  Json gain, filters;
  // If no entry names channel 3, gain stays null and the comparison below fails.
  for (const auto& g : doc["Gain"])
    if (g["channel"] == 3) gain = g["param"];
  for (const auto& b : doc["Biquad"])
    if (b["channel"] == 3) filters = b["param"]["biquad"];
  // The read-back gives the gain as text with one decimal, and mute as 1 rather than true.
  EXPECT_EQ(gain, Json::parse(R"({"invert":0,"mute":1,"gain":"-6.0"})"));
  // filters is indexed by slot, so entries 5 and 0 are the two stages set above.
  ASSERT_EQ(filters.size(), 39u);
  EXPECT_EQ(filters[5]["frequency"], 2000);
  EXPECT_EQ(filters[5]["gain"], -4.5);
  EXPECT_EQ(filters[5]["quality"], 2);
  // The type comes back as a number, not as the name that was given.
  EXPECT_EQ(filters[5]["type"], 13);
  EXPECT_EQ(filters[5]["bBypass"], 0);
  EXPECT_EQ(filters[0]["frequency"], 500);
  EXPECT_EQ(filters[0]["gain"], 2.5);
  EXPECT_NEAR(filters[0]["quality"].get<double>(), 0.71, 1e-6);  // slot 0 keeps Q in 0.01
}

// Words instead of defaults: the closed link, an empty answer, where open looked.
TEST_F(KelpctlE2E, SaysWhatIsMissing) {
  // ampsim runs with another identity, so open finds no amplifier and lists the paths it searched.
  Start({{"--identity", "OTHER"}});
  const Outcome list =
      Fails({"preset", "list"}, kRefused, "preset list: the link is not open (kelpctl open)");
  EXPECT_EQ(list.out, "");
  Fails({"open"}, kRefused, "(searched: " + Sim().PtyPath() + ")");
  // A frame that is not JSON gets no answer, and kelpctl says so instead of printing an empty
  // result.
  Fails({"read", "9", "notjson"}, kRefused, "read: the server gave no answer to code 9");
}

// ---- command channel --------------------------------------------------------------

TEST_F(KelpctlE2E, DeviceCommands) {
  // These ampsim options set the fields that info reports and the value that clipper reads below.
  Start({{"--name", "Stage Left", "--sw-ver", "2.1.0", "--sw-crc", "0xCAFE0001", "--hw-ver", "C1",
          "--cliper", "3"}});
  // version answers even before the link is open.
  EXPECT_EQ(Ok({"version"}), "0.13.1\n");
  EXPECT_EQ(
      OkJson({"version"})["reply"],
      Json::parse(R"({"method":"version","type":"readRsp","rc":0,"body":{"version":"0.13.1"}})"));
  // Before the link is open the amplifier cannot answer.
  const Outcome noLink = Fails({"info"}, kRefused, "info: not done: the amplifier did not answer");
  EXPECT_EQ(noLink.out, "");
  Fails({"log-level", "2"}, kRefused, "log-level: the link is not open");
  Fails({"eq", "get"}, kRefused, "eq get: the amplifier returned no EQ");

  Ok({"open"});
  EXPECT_EQ(Ok({"info"}), "name:     Stage Left\nsoftware: 2.1.0 (crc 0xCAFE0001)\nhardware: C1\n");
  EXPECT_EQ(
      OkJson({"info"})["reply"],
      Json::parse(R"({"method":"Info","type":"readRsp","rc":0,"body":)"
                  R"({"name":"Stage Left","sw_ver":"2.1.0","sw_crc":3405643777,"hw_ver":"C1"}})"));
  EXPECT_EQ(Ok({"clipper"}), "clipper 3\n");
  EXPECT_EQ(OkJson({"clipper"}), (Json{{"clipper", 3}, {"reply", {{"rc", 0}, {"cliper", 3}}}}));

  // Notes the log size so that only log-level's own request is counted.
  const std::size_t before = Sim().Requests().size();
  EXPECT_EQ(Ok({"log-level", "4"}), "log level 4 sent\n");
  auto reqs = Since(before);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Ogi(), (std::tuple{2, 65, 4}));
  // The level given on the command line arrives in the request's l field.
  EXPECT_EQ(reqs[0].Int("l"), 4);

  // The amplifier says no: its result code is passed on.
  ASSERT_TRUE(Sim().Control("rc 5"));
  const Outcome no =
      Fails({"--json", "info"}, kRefused, "info: the amplifier has no such entry (rc 5)");
  EXPECT_EQ(Json::parse(no.out)["result"]["reply"]["rc"], 5);
  Fails({"clipper"}, kRefused, "clipper: the amplifier has no such entry (rc 5)");
}

TEST_F(KelpctlE2E, Presets) {
  Start({{}});
  Ok({"open"});
  // ampsim holds six preset slots: names in the first two, and the third empty.
  const std::vector<std::string> list = Lines(Ok({"preset", "list"}));
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0].rfind("1  Default ", 0), 0u) << list[0];
  EXPECT_EQ(list[1].rfind("2  会议室", 0), 0u) << list[1];
  // Names line up by the columns they take: a three-byte (Chinese) character takes two.
  const auto crcColumn = [](const std::string& line) {
    const std::size_t at = line.find("  crc ");
    std::size_t threeByte = 0;
    for (std::size_t i = 0; i < at; ++i)
      threeByte += (static_cast<unsigned char>(line[i]) & 0xF0) == 0xE0;
    return at - threeByte;
  };
  // Both lines put crc at column 23, so names are padded to the same display width.
  EXPECT_EQ(crcColumn(list[0]), 23u) << list[0];
  EXPECT_EQ(crcColumn(list[1]), 23u) << list[1];
  EXPECT_EQ(list[2], "3  (empty)");

  EXPECT_EQ(Ok({"preset", "store", "3", "Meeting room"}), "preset 3 stored\n");
  EXPECT_EQ(Ok({"preset", "read", "3"}).rfind("preset 3: Meeting room (crc 0x", 0), 0u);
  EXPECT_EQ(Ok({"preset", "call", "3"}), "preset 3 called\n");
  const Json all = OkJson({"preset", "list"})["reply"];
  EXPECT_EQ(all["body"]["list"][2]["name"], "Meeting room");
  EXPECT_EQ(all["body"]["list"][2]["valid"], true);
  EXPECT_EQ(OkJson({"preset", "delete", "3"})["reply"],
            Json::parse(R"({"method":"preset","type":"writeRsp","rc":0})"));
  EXPECT_EQ(Lines(Ok({"preset", "list"}))[2], "3  (empty)");
  // Reading an empty slot: the amplifier's own "no entry" code.
  const Outcome empty =
      Fails({"preset", "read", "3"}, kRefused, "preset read: slot 3 is empty (rc 5)");
  EXPECT_EQ(empty.out, "");
  Fails({"preset", "call", "4"}, kRefused, "preset call: slot 4 is empty (rc 5)");

  // A name longer than the amplifier keeps: a note says what is stored.
  const Outcome longName = Run({"preset", "store", "4", "一二三四五六七八九十壹"});
  EXPECT_EQ(longName.code, kOk) << longName.err;
  // Eleven characters take 22 bytes in GB18030; the 20 bytes kept hold the first ten.
  EXPECT_EQ(longName.err,
            "kelpctl: note: the name is 22 bytes in the amplifier's encoding (GB18030); it keeps "
            "the first 20: \"一二三四五六七八九十\"\n");
  EXPECT_EQ(Ok({"preset", "read", "4"}).rfind("preset 4: 一二三四五六七八九十 (crc", 0), 0u);
}

TEST_F(KelpctlE2E, EqGetPutRoundTrip) {
  Start({{}});
  TempDir tmp;
  Ok({"open"});
  const std::string pretty = Ok({"eq", "get"});
  const Json doc = Json::parse(pretty);
  EXPECT_TRUE(doc.contains("Biquad")) << pretty.substr(0, 200);
  EXPECT_NE(pretty.find("\n  \""), std::string::npos);  // readable by default
  const std::string compact = Ok({"--json", "eq", "get"});
  EXPECT_EQ(Lines(compact).size(), 1u);
  EXPECT_EQ(Json::parse(compact)["result"]["reply"], doc);
  EXPECT_EQ(Ok({"eq", "get", "--out", "-"}), pretty);  // "-" is standard output

  const std::string file = (tmp.path / "eq.json").string();
  // With a file given, standard output only names the file, and the document goes to the file.
  EXPECT_EQ(Ok({"eq", "get", "--out", file}), "EQ written to " + file + "\n");
  std::ifstream in(file);
  EXPECT_EQ(Json::parse(in), doc);

  // Putting one gain back writes exactly its three bytes.
  const std::string oneGain = tmp.Write(
      "gain.json", R"({"Gain":[{"channel":2,"param":{"gain":-3.5,"mute":true,"invert":0}}]})");
  const std::size_t before = Sim().Requests().size();
  EXPECT_EQ(Ok({"eq", "put", oneGain}), "EQ sent from " + oneGain + "\n");
  auto reqs = Since(before);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Int("address"), 2886);
  EXPECT_EQ(reqs[0].ByteString("data"), (Bytes{0x02, 0xFF, 0xDD}));

  // The whole document as read goes back as Tune Writes covering the image.
  const std::size_t beforeAll = Sim().Requests().size();
  Ok({"eq", "put", file});
  std::size_t bytes = 0;
  // value_or counts a request without a data field as zero bytes.
  for (const auto& r : Since(beforeAll)) bytes += r.ByteString("data").value_or(Bytes{}).size();
  EXPECT_GT(bytes, 2000u);

  // A document as read back restores every block, limiter and mixer included, each value
  // at the step it was read as.
  const auto tuning = [](const char* gain, const char* quality, int limit, int coeff) {
    return fmt::format(
        R"({{"Gain":[{{"channel":2,"param":{{"gain":{},"mute":1,"invert":0}}}}],)"
        R"("Biquad":[{{"channel":4,"param":{{"biquad":[{{"iBiquad":0,"type":11,"frequency":1000,)"
        R"("quality":{},"gain":0.7,"bBypass":0,"order":2,"filterType":0}}]}}}}],)"
        R"("Limit":[{{"channel":1,"param":{{"gain":{},"threshold":-20,"attack":5,"release":100}}}}],)"
        R"("Mixer":[{{"channel":0,"param":{{"mixer":{{"3":[{},2,3]}}}}}}]}})",
        gain, quality, limit, coeff);
  };
  // Sets one state, saves it to file and to saved, moves to a different state, then puts the file
  // back. The read-back must equal saved again, so every block returns to the step it was saved
  // at.
  Ok({"eq", "put", tmp.Write("set.json", tuning("-3.5", "0.71", -10, 1))});
  Ok({"eq", "get", "--out", file});
  const Json saved = Json::parse(Ok({"eq", "get"}));
  Ok({"eq", "put", tmp.Write("other.json", tuning("-1", "2", 0, 9))});
  ASSERT_NE(Json::parse(Ok({"eq", "get"})), saved);
  Ok({"eq", "put", file});
  EXPECT_EQ(Json::parse(Ok({"eq", "get"})), saved);
}

// Each sample file: the biquad block ampsim receives, byte by byte (count, then per
// filter frequency big-endian, Q code, Q bits and type, gain step).
TEST_F(KelpctlE2E, EqImportSamples) {
  Start({{}});
  Ok({"open"});
  struct Case {
    std::string file;
    int channel;
    std::size_t filters;
    std::string block;
    std::string firstJson;
  };
  // Each sample's channel, filter count, the exact block ampsim must receive, and the first filter
  // as the dry run's JSON lists it.
  const Case cases[] = {
      {"filters-listening-room.txt", 0, 8,
       "08"
       "00276acb0a"
       "0034990b06"
       "00473e8b1e"
       "00607d0b0f"
       "008e534b12"
       "00e7234b1c"
       "003c11cd1c"
       "1f4011cf15",
       R"({"slot":0,"line":10,"filter":"PK","type":"EQUALIZER","frequency":39,"gain":-7.0,"quality":4.27})"},
      {"filters-subwoofer.txt", 5, 9,
       "09"
       "00120c8518"
       "000c11c418"
       "005a11c318"
       "005f168318"
       "001e11cc1e"
       "001911cd1d"
       "004611cf10"
       "004111c718"
       "002cc80b09",
       R"({"slot":0,"line":10,"filter":"HPQ","type":"HIGHPASS2","frequency":18,"gain":0.0,"quality":0.5})"},
  };
  for (const auto& c : cases) {
    const std::string path = Sample(c.file);
    const std::string ch = std::to_string(c.channel);
    // A dry run lists the biquads and sends nothing.
    const std::size_t before = Sim().Requests().size();
    // Dry-run output is one header line plus one line per filter.
    const auto dry = Lines(Ok({"eq", "import", path, "--channel", ch, "--dry-run"}));
    ASSERT_EQ(dry.size(), c.filters + 1) << c.file;
    EXPECT_EQ(dry[0], "channel " + ch + ": " + std::to_string(c.filters) +
                          " biquads (dry run, nothing sent)");
    const Json dryJson = OkJson({"eq", "import", path, "--channel", ch, "--dry-run"});
    EXPECT_EQ(dryJson["dryRun"], true);
    EXPECT_EQ(dryJson["channel"], c.channel);
    ASSERT_EQ(dryJson["biquads"].size(), c.filters);
    EXPECT_EQ(dryJson["biquads"][0], Json::parse(c.firstJson));
    Ok({"clipper"});  // a known request after the dry runs
    // Only the clipper read was logged, so neither dry run sent anything.
    ASSERT_EQ(Since(before).size(), 1u) << c.file;

    EXPECT_EQ(Ok({"eq", "import", path, "--channel", ch}),
              "sent " + std::to_string(c.filters) + " biquads to channel " + ch + "\n");
    // Blocks from the earlier case stay in the log, so only the last one belongs to this import.
    const auto blocks = BlockSends();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back().Int("ch"), c.channel) << c.file;
    EXPECT_EQ(Hex(*blocks.back().ByteString("data")), c.block) << c.file;
  }
}

TEST_F(KelpctlE2E, EqImportOfAMalformedFileSendsNothing) {
  Start({{}});
  TempDir tmp;
  Ok({"open"});
  const std::pair<std::string, std::string> files[] = {
      {"Filter  1: ON  PK  Fc 100.0 Hz  Gain -3.0 dB  Q 2.00\nFilter  2: ON  NO  Fc 50.0 Hz\n",
       "line 2: NO (notch) filters have no amplifier filter type; nothing sent"},
      {"Filter  1: ON  PK  Fc 100.0 Hz  Gain -3.0 dB  Q 2.00\n\nFilter  3: ON  PK  Fc 1k Hz Gain 1 "
       "dB Q 1\n",
       "line 3: Fc value \"1k\" is not a number; nothing sent"},
      {"Filter  1: ON  PK  Fc 100.0 Hz  Gain -14.0 dB  Q 2.00\n", "line 1: Gain -14 dB is outside"},
      {"Equaliser: Generic\n", "no \"Filter N:\" lines found"},
  };
  for (const auto& [text, why] : files) {
    // The same file name is used every round, and each write overwrites it.
    const std::string path = tmp.Write("bad.txt", text);
    const std::size_t before = Sim().Requests().size();
    const Outcome o = Fails({"eq", "import", path, "--channel", "0"}, kBadArgs, path + ": " + why);
    EXPECT_EQ(o.out, "");
    Ok({"clipper"});  // everything kelpctl sent before is logged by now
    const auto reqs = Since(before);
    ASSERT_EQ(reqs.size(), 1u) << why;
    EXPECT_EQ(reqs[0].Ogi(), (std::tuple{0, 65, 5})) << why;  // only the clipper read
  }
  // No block was sent at all across the loop.
  EXPECT_TRUE(BlockSends().empty());
}

// The forms headphone-EQ and room-measurement programs publish: a preamp is never dropped
// silently, and the gain it becomes reaches the amplifier together with the filters.
TEST_F(KelpctlE2E, EqImportPreampAndEqualizerApoForms) {
  Start({{}});
  TempDir tmp;
  Ok({"open"});
  // AutoEq-style text: a preamp line, a filter without a number, and a bandwidth given in octaves
  // instead of Q.
  const std::string autoEq = tmp.Write("autoeq.txt",
                                       "Preamp: -6.1 dB\n"
                                       "Filter 1: ON LSC Fc 105 Hz Gain 6.4 dB Q 0.70\n"
                                       "Filter: ON PK Fc 7738 Hz Gain -2.5 dB Q 3.79\n"
                                       "Filter 3: ON PK Fc 250 Hz Gain 1.0 dB  BW Oct 0.167\n");
  const std::size_t before = Sim().Requests().size();
  // Without --preamp the import is refused, and the message proposes the gain: -6.1 dB becomes -7,
  // rounded toward more attenuation.
  Fails({"eq", "import", autoEq, "--channel", "1"}, kBadArgs,
        "line 1: Preamp -6.1 dB: choose --preamp gain (channel 1 gain -7 dB before the filters) "
        "or --preamp ignore");
  // The server knows no mute or polarity for channel 1 yet, so --preamp gain needs both choices,
  // and only --no-mute is given.
  Fails({"eq", "import", autoEq, "--channel", "1", "--preamp", "gain", "--no-mute"}, kBadArgs,
        "give --mute or --no-mute and --invert or --no-invert; nothing sent");

  const auto dry = Lines(Ok({"eq", "import", autoEq, "--channel", "1", "--dry-run", "--preamp",
                             "gain", "--no-mute", "--invert"}));
  // The header, the preamp line and one line for each of the three filters.
  ASSERT_EQ(dry.size(), 5u);
  EXPECT_EQ(dry[1],
            "preamp -6.1 dB (line 1): channel 1 gain -7 dB (rounded toward more attenuation: the "
            "channel gain keeps whole dB), not muted, polarity inverted, sent before the filters");
  // The 0.167-octave bandwidth is shown converted to Q 8.63.
  EXPECT_NE(dry[4].find("Q 8.63 (BW Oct 0.167)"), std::string::npos) << dry[4];
  const Json dryJson =
      OkJson({"eq", "import", autoEq, "--channel", "1", "--dry-run", "--preamp", "ignore"});
  EXPECT_EQ(dryJson["preamp"], Json::parse(R"({"line":1,"db":-6.1,"choice":"ignore"})"));
  Ok({"clipper"});
  ASSERT_EQ(Since(before).size(), 1u);  // refusals and dry runs sent nothing

  const auto sent = Lines(Ok(
      {"eq", "import", autoEq, "--channel", "1", "--preamp", "gain", "--no-mute", "--no-invert"}));
  // Two lines; the second is the summary.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], "sent 3 biquads to channel 1");
  // The gain and the block each arrive as a Log Show for channel 1, kept by module number.
  const auto shows = WaitLogShows(2);
  std::map<std::int64_t, std::string> byModule;
  for (const auto& r : shows)
    if (r.Int("ch") == 1) byModule[*r.Int("md")] = Hex(*r.ByteString("data"));
  EXPECT_EQ(byModule[6], "f9ffffff0000000000000000");  // gain -7, not muted, not inverted
  EXPECT_EQ(byModule[12].substr(0, 6), "030069");      // three filters, the first at 105 Hz

  // Mute and polarity the server knows (a gain set through it) are kept when not given.
  Ok({"gain", "1", "-3", "--mute"});
  const Json kept =
      OkJson({"eq", "import", autoEq, "--channel", "1", "--dry-run", "--preamp", "gain"});
  EXPECT_EQ(kept["preamp"]["mute"], true);
  EXPECT_EQ(kept["preamp"]["invert"], false);
  // Channel 3 has no gain set through the server, so --preamp gain without mute and polarity
  // options is refused.
  Fails({"eq", "import", autoEq, "--channel", "3", "--preamp", "gain"}, kBadArgs,
        "which the server does not know for channel 3");

  // --preamp ignore sends the filters alone.
  const std::size_t beforeIgnore = LogShows().size();
  Ok({"eq", "import", autoEq, "--channel", "2", "--preamp", "ignore"});
  // Waits for one more Log Show. Each new one must be a block (module 12), so no gain went out.
  const auto after = WaitLogShows(beforeIgnore + 1);
  for (std::size_t i = beforeIgnore; i < after.size(); ++i) EXPECT_EQ(after[i].Int("md"), 12);

  // Equalizer APO's routing commands: refused, each by its line, nothing sent.
  const std::string apo =
      tmp.Write("apo.txt", "Channel: L\nFilter: ON PK Fc 100 Hz Gain -2 dB Q 1\nCopy: R=L\n");
  // The log size before the refused APO file and the loud file; only the clipper read may follow.
  const std::size_t beforeApo = Sim().Requests().size();
  Fails({"eq", "import", apo, "--channel", "0"}, kBadArgs,
        "not supported: line 1: \"Channel:\", line 3: \"Copy:\"; nothing sent");
  // Out of range: refused by default, clamped and listed with --clip.
  const std::string loud = tmp.Write("loud.txt", "Filter 1: ON PK Fc 100 Hz Gain 14 dB Q 2\n");
  Fails({"eq", "import", loud, "--channel", "0"}, kBadArgs, "line 1: Gain 14 dB is outside");
  Ok({"clipper"});
  ASSERT_EQ(Since(beforeApo).size(), 1u);
  // --clip lists each clamped value before the summary line.
  const auto clipped = Lines(Ok({"eq", "import", loud, "--channel", "0", "--clip"}));
  EXPECT_EQ(clipped, (std::vector<std::string>{"clamped: line 1: Gain 14 dB clamped to +12 dB",
                                               "sent 1 biquads to channel 0"}));
  EXPECT_EQ(Hex(*BlockSends().back().ByteString("data")), "010064320b30");  // +12 dB: step 48
}

// Renders an SVG file with librsvg; true when it is a picture a real renderer accepts.
bool Renders(const std::string& svg, const std::string& png) {
  // Needs rsvg-convert on the PATH; a non-zero exit, including when it is missing, gives false.
  const std::string cmd = "rsvg-convert '" + svg + "' -o '" + png + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return false;
  std::ifstream in(png, std::ios::binary);
  std::string magic(8, '\0');
  in.read(magic.data(), 8);
  // Success also needs the output to start with the eight-byte PNG signature.
  return magic == "\x89PNG\r\n\x1a\n";
}

TEST_F(KelpctlE2E, EqPlotDrawsWhatTheAmplifierHolds) {
  Start({{}});
  TempDir tmp;
  Ok({"open"});
  // Three stages on channel 4, the third bypassed, so two are drawn.
  const std::string doc = tmp.Write(
      "two.json",
      R"({"Biquad":[{"channel":4,"param":{"biquad":[)"
      R"({"iBiquad":0,"type":11,"frequency":1000,"quality":1.41,"gain":-6,"bBypass":0,"order":2,"filterType":0},)"
      R"({"iBiquad":1,"type":5,"frequency":30,"quality":0.71,"gain":0,"bBypass":0,"order":2,"filterType":0},)"
      R"({"iBiquad":2,"type":13,"frequency":90,"quality":0.71,"gain":4,"bBypass":1,"order":2,"filterType":0}]}}]})");
  Ok({"eq", "put", doc});
  const std::string one = (tmp.path / "ch4.svg").string();
  EXPECT_EQ(Ok({"eq", "plot", "--channel", "4", "--out", one}),
            "Channel 4: 2 stages drawn\nEQ plot written to " + one + "\n");
  std::ifstream in(one);
  const std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(svg.find("slot 0  EQUALIZER  1000 Hz  -6.0 dB  Q 1.41"), std::string::npos);
  EXPECT_NE(svg.find("slot 1  HIGHPASS2  30 Hz"), std::string::npos);
  // 2 active plus 37 bypassed make up all the entries the channel holds; the stated rate is the
  // default here.
  EXPECT_NE(svg.find("2 active stages, 37 bypassed, at 48000 Hz"), std::string::npos);
  EXPECT_TRUE(Renders(one, (tmp.path / "ch4.png").string()));

  const std::string all = (tmp.path / "all.svg").string();
  // --all draws all 12 channels into one file, at the sample rate --rate gives.
  const Json j = OkJson({"eq", "plot", "--all", "--out", all, "--rate", "96000"});
  ASSERT_EQ(j["channels"].size(), 12u);
  EXPECT_EQ(j["channels"][4], (Json{{"title", "Channel 4"}, {"stages", 2}}));
  EXPECT_TRUE(Renders(all, (tmp.path / "all.png").string()));

  // A filter file, drawn before anything is sent.
  const std::string file = (tmp.path / "file.svg").string();
  // A plot of a file must not touch the amplifier: only the clipper read may follow it.
  const std::size_t before = Sim().Requests().size();
  EXPECT_EQ(
      Ok({"eq", "plot", "--file", Sample("filters-subwoofer.txt"), "--out", file}),
      Sample("filters-subwoofer.txt") + ": 9 stages drawn\nEQ plot written to " + file + "\n");
  EXPECT_TRUE(Renders(file, (tmp.path / "file.png").string()));
  Ok({"clipper"});
  EXPECT_EQ(Since(before).size(), 1u);

  Fails({"eq", "plot", "--out", file}, kBadArgs, "name a channel (--channel N) or --all");
  Fails({"eq", "plot", "--all", "--file", Sample("filters-subwoofer.txt"), "--out", file}, kBadArgs,
        "a filter file is one channel");
}

TEST_F(KelpctlE2E, BackupAndRestoreTheEq) {
  Start({{}});
  TempDir tmp;
  Ok({"open"});
  const std::string file = (tmp.path / "amp.json").string();
  // Only the start of the output is checked; the backup file's contents are checked below.
  EXPECT_EQ(Ok({"backup", file}).rfind("backup of ", 0), 0u);
  std::ifstream in(file);
  const Json backup = Json::parse(in);
  EXPECT_EQ(backup["kelpctlBackup"], 1);
  EXPECT_TRUE(backup["eq"].contains("Biquad"));
  EXPECT_EQ(backup["presets"].size(), 6u);
  EXPECT_EQ(backup["notRestored"].size(), 2u);
  EXPECT_EQ(backup["tuning"].size(), 12u);  // the server's view of each output channel

  // Change one gain and one biquad, then see the differences and write them back.
  const std::string change = tmp.Write(
      "change.json",
      R"({"Gain":[{"channel":2,"param":{"gain":-3.5,"mute":true,"invert":0}}],)"
      R"("Biquad":[{"channel":4,"param":{"biquad":[{"iBiquad":0,"type":11,"frequency":1000,)"
      R"("quality":0.71,"gain":0.7,"bBypass":0,"order":2,"filterType":0}]}}]})");
  Ok({"eq", "put", change});
  // The dry run lists each differing value and writes nothing.
  const auto dry = Lines(Ok({"restore", file, "--dry-run"}));
  ASSERT_GE(dry.size(), 2u);
  // Channel 2's gain and mute; slot 0 of channel 4: type, bypass, quality and gain.
  EXPECT_EQ(dry[0], "6 EQ values differ from the backup:") << dry[0];
  EXPECT_EQ(dry.back(), "dry run, nothing written");
  // Gains are compared as the text the EQ read-back gives.
  EXPECT_NE(std::find(dry.begin(), dry.end(), "  Gain channel 2 param gain: \"-3.5\" -> \"0.0\""),
            dry.end());
  // restore writes the backup, then reads the EQ back and compares; the last line reports the
  // result.
  const auto done = Lines(Ok({"restore", file}));
  EXPECT_EQ(done.back(), "EQ restored and read back: no differences");
  const auto again = Lines(Ok({"restore", file, "--dry-run"}));
  EXPECT_EQ(again[0], "0 EQ values differ from the backup");

  // The EQ of another amplifier: a warning, and the restore still goes ahead.
  Json other = backup;
  other["device"]["name"] = "another amplifier";
  const std::string otherFile = tmp.Write("other.json", other.dump());
  const Outcome o = Run({"restore", otherFile, "--dry-run"});
  EXPECT_EQ(o.code, kOk);
  EXPECT_NE(o.err.find("kelpctl: warning: device name differs: backup \"another amplifier\""),
            std::string::npos)
      << o.err;
  Fails({"restore", tmp.Write("bad.json", "{\"eq\":1}")}, kBadArgs, "not a backup");
}

// The server's live state as a table and as JSON, and every change as it happens: another
// client's call with its values, through a restart of the server, until Ctrl+C (exit 0).
TEST_F(KelpctlE2E, StateAndWatch) {
  Start({{}});
  Ok({"open"});
  // Runs in the background. The test waits for its ready line before the gain call, so the event
  // is not missed.
  auto watch = Spawn({"watch", "--kind", "tuning_accepted", "--kind", "link"});
  ASSERT_TRUE(watch->WaitStderr("Ctrl+C stops", 30s)) << watch->Stderr();
  Ok({"gain", "1", "-3", "--mute"});
  ASSERT_TRUE(watch->WaitStdout("tuning_accepted", 30s)) << watch->Stdout();
  EXPECT_NE(watch->Stdout().find("channel 1 gain -3 dB mute"), std::string::npos)
      << watch->Stdout();

  const std::string table = Ok({"state"});
  EXPECT_NE(table.find("link     open on "), std::string::npos) << table;
  // "mixer ?" where the server holds no mixer value for the channel.
  EXPECT_NE(table.find("\n 1  gain -3 dB mute  mixer ?"), std::string::npos) << table;
  const Json state = OkJson({"state"});
  EXPECT_TRUE(state["link"]["open"]);
  EXPECT_EQ(state["channels"].size(), 12u);
  EXPECT_EQ(state["channels"][1]["gain"]["gain"], -3);

  // The server restarts on the same port: the watcher says so and goes on.
  const std::string ports = PortName(Sim().PtyPath(), 0);
  const int port = GrpcPort();
  ResetServer();
  ASSERT_TRUE(watch->WaitStderr("reconnecting", 30s)) << watch->Stderr();
  StartServer(ports, port);
  ASSERT_TRUE(watch->WaitStderr("watching 127.0.0.1:" + std::to_string(port) + " again", 30s))
      << watch->Stderr();
  EXPECT_TRUE(watch->WaitStdout("resync", 30s)) << watch->Stdout();
  Ok({"open"});
  ASSERT_TRUE(watch->WaitStdout("link_opened", 30s)) << watch->Stdout();

  // SIGINT ends watch with exit 0, unlike an update, which exits 4 when cancelled.
  watch->Signal(SIGINT);
  const Outcome o = Finish(*watch);
  EXPECT_EQ(o.code, kOk) << o.err;
}

TEST_F(KelpctlE2E, ImageSteps) {
  Start({{}});
  Ok({"open"});
  EXPECT_EQ(Ok({"image", "session"}), "session 1 (application)\n");
  EXPECT_EQ(Ok({"image", "erase", "0x8000", "4096"}), "erased 4096 bytes at 0x00008000\n");
  EXPECT_EQ(Ok({"image", "write", "0x8000", "4096", "16", "0102a0ff"}),
            "wrote 4 bytes at offset 16\n");
  // Erased bytes read as ff; the four bytes written at offset 16 follow them.
  EXPECT_EQ(Ok({"image", "read", "0x8000", "20", "--offset", "0"}),
            "00000000  ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff\n00000010  01 02 a0 ff\n");
  // 32768 is 0x8000 written in decimal: both forms are accepted as the address.
  const Json read = OkJson({"image", "read", "32768", "4", "--offset", "16"})["reply"];
  EXPECT_EQ(read["body"]["data"], (Json{1, 2, 160, 255}));
  EXPECT_EQ(Ok({"image", "active", "0x8000", "4096", "0x1234ABCD"}), "image activated\n");
  // The last logged request is the activation, carrying the address, the length and the given crc.
  const auto reqs = Sim().Requests();
  const auto& active = reqs.back();
  EXPECT_EQ(active.Int("crc"), 0x1234ABCD);
  EXPECT_EQ(active.Int("addr"), 0x8000);
  EXPECT_EQ(active.Int("len"), 4096);
  EXPECT_EQ(Ok({"image", "session", "2"}), "session 2 (boot loader) requested\n");
}

// ---- firmware update --------------------------------------------------------------

class KelpctlUpdate : public KelpctlE2E {
 protected:
  void SetUp() override {
    Start({{}});
    Bytes image(1000);
    // Byte i holds i*7 mod 256, so any offset's value can be computed: offset 990 holds 6930 & 255
    // = 18.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    hexFile = tmp.Write("firmware.hex", IntelHex(0x08004000, image));
  }
  // A member, so the HEX file lives until the test ends.
  TempDir tmp;
  std::string hexFile;
};

TEST_F(KelpctlUpdate, ShowsProgressToTheEnd) {
  // Before any job the status is idle, at zero.
  EXPECT_EQ(Ok({"update", "status"}), "idle (0), 0.0 %\n");
  const std::vector<std::string> lines = Lines(Ok({"update", hexFile}));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "[" + std::string(30, '#') + "] 100.0 %  done");
  int last = -1;
  bool writing = false;
  for (const auto& l : lines) {
    // The bar takes 32 characters ([, 30 marks, ]), and the percent is right-aligned in the next
    // six, so the five from column 33 read " 10.0" or "100.0". Tenths become a whole number of
    // permille: 99.9 gives 999.
    const int permille = static_cast<int>(std::stod(l.substr(33, 5)) * 10 + 0.5);
    EXPECT_GE(permille, last) << l;  // never goes back
    last = permille;
    writing |= l.find("writing") != std::string::npos;
  }
  EXPECT_TRUE(writing);
  EXPECT_EQ(
      OkJson({"update", "status"}),
      Json::parse(
          R"({"state":7,"stateName":"done","percent":100.0,"progress":1000,"err":"","reply":)"
          R"({"method":"updateStatus","type":"readRsp","rc":0,"body":{"state":7,"progress":1000,"err":""}}})"));
  // ampsim holds the image that was written.
  const Json read = OkJson({"image", "read", "0x08004000", "10", "--offset", "990"})["reply"];
  // The last ten bytes of the image, computed from the same i*7 rule.
  EXPECT_EQ(
      read["body"]["data"],
      (Json{(990 * 7) & 255, (991 * 7) & 255, (992 * 7) & 255, (993 * 7) & 255, (994 * 7) & 255,
            (995 * 7) & 255, (996 * 7) & 255, (997 * 7) & 255, (998 * 7) & 255, (999 * 7) & 255}));

  // --json: one object, the status changes in its result, the last one done.
  const Json json = OkJson({"update", hexFile});
  EXPECT_EQ(json["stateName"], "done");
  EXPECT_EQ(json["percent"], 100.0);
  ASSERT_GE(json["history"].size(), 2u);
  EXPECT_EQ(
      json["history"].back(),
      Json::parse(R"({"state":7,"stateName":"done","percent":100.0,"progress":1000,"err":""})"));
  EXPECT_EQ(json["reply"]["body"]["state"], 7);
}

TEST_F(KelpctlUpdate, CtrlCCancels) {
  auto p = Spawn({"update", hexFile});
  // Interrupts only once the job is under way.
  ASSERT_TRUE(p->WaitStdout("switching to the boot loader", 30s)) << p->Stdout() << p->Stderr();
  p->Signal(SIGINT);
  const Outcome o = Finish(*p);
  EXPECT_EQ(o.code, kCancelled) << o.err;
  EXPECT_EQ(Lines(o.err).size(), 1u) << o.err;
  EXPECT_EQ(o.err.rfind("kelpctl: update cancelled at ", 0), 0u) << o.err;
  EXPECT_NE(o.out.find("cancelled"), std::string::npos) << o.out;
  const Json st = OkJson({"update", "status"});
  // State 8 is reported with the name cancelled.
  EXPECT_EQ(st["state"], 8);
  EXPECT_EQ(st["stateName"], "cancelled");
  // Nothing runs any more, so there is nothing to cancel.
  Fails({"update", "cancel"}, kRefused, "update cancel: no job is running");
}

TEST_F(KelpctlUpdate, FailureAndCancelCommand) {
  Fails({"update", "cancel"}, kRefused, "update cancel: no job is running (Update no Start)");
  // The amplifier acknowledges the switch to its boot loader but stays put.
  ASSERT_TRUE(Sim().Control("stuck-session on"));
  const Outcome failed =
      Fails({"update", hexFile}, kRefused, "update: failed: Mode Jump Boot Fail");
  ASSERT_FALSE(Lines(failed.out).empty());
  EXPECT_EQ(Lines(failed.out).back(),
            "[" + std::string(3, '#') + std::string(27, '.') + "]  10.0 %  idle");
  const Outcome st = Run({"update", "status"});
  EXPECT_EQ(st.code, kOk);
  EXPECT_EQ(st.out, "idle (0), 10.0 %, last failure: Mode Jump Boot Fail\n");

  // A file that is not Intel HEX: kelpctl reads it first and names the fault; the
  // server is not asked.
  const std::string notHex = tmp.Write("notes.hex", ":10000000\nthis is not Intel HEX\n");
  // Neither bad file may reach ampsim; Since must stay empty.
  const std::size_t before = Sim().Requests().size();
  Fails({"update", notHex}, kBadArgs, notHex + ": not an Intel HEX file: line 1");
  Fails({"update", tmp.Write("empty.hex", ":00000001FF\n")}, kBadArgs,
        "the Intel HEX file holds no data");
  EXPECT_EQ(Ok({"update", "status"}), "idle (0), 10.0 %, last failure: Mode Jump Boot Fail\n")
      << "no job was started";
  EXPECT_TRUE(Since(before).empty());

  // "update cancel" ends a running job.
  ASSERT_TRUE(Sim().Control("stuck-session off"));
  auto p = Spawn({"update", hexFile});
  ASSERT_TRUE(p->WaitStdout("switching to the boot loader", 30s)) << p->Stdout();
  // The cancel comes from a second kelpctl; the running update then ends with exit 4.
  const std::string cancel = Ok({"update", "cancel"});
  EXPECT_EQ(cancel.rfind("cancelled: ", 0), 0u) << cancel;
  const Outcome o = Finish(*p);
  EXPECT_EQ(o.code, kCancelled) << o.err;
}

// ---- device-log stream ------------------------------------------------------------

TEST_F(KelpctlE2E, LogsStreamUntilCtrlC) {
  Start({{}});
  Ok({"open"});
  auto p = Spawn({"logs"});
  ASSERT_TRUE(p->WaitStderr("streaming device logs", 20s)) << p->Stderr();
  // The server may take the client on a moment after connect: send until one arrives.
  bool seen = false;
  // Up to 50 tries of 200 ms each, about 10 s in all.
  for (int i = 0; i < 50 && !seen; ++i) {
    ASSERT_TRUE(Sim().Control("dlt amp-says-hello"));
    seen = p->WaitStdout("amp-says-hello", 200ms);
  }
  EXPECT_TRUE(seen) << p->Stdout();
  p->Signal(SIGINT);
  const Outcome o = Finish(*p);
  EXPECT_EQ(o.code, kOk) << o.err;
}

}  // namespace
}  // namespace kelp::testing
