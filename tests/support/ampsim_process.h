#pragma once

// Test support: runs the amplifier simulator `ampsim` as a child process.
//
// ampsim opens a pseudo-terminal and answers on it as the amplifier does (see
// `ampsim --help` for its options, fault modes and control commands). This fixture
// starts it with a request log in a private temporary folder, reads the
// pseudo-terminal path it prints, sends control commands through its standard input,
// reads the request log, and ends it cleanly. No GoogleTest dependency: benchmarks and
// tests use it alike.
//
//   auto sim = kelp::test::AmpsimProcess::Launch({"--identity", "D4460"});
//   ASSERT_TRUE(sim) << sim.error().Message();
//   ::setenv("KELP_AMP_SERIAL_PORTS", (*sim)->PtyPath().c_str(), 1);
//   ... run the server or a transport against (*sim)->PtyPath() ...
//   ASSERT_TRUE((*sim)->Control("silent on"));          // the device stops answering
//   auto reqs = (*sim)->WaitForRequests(3, std::chrono::seconds(5));
//   EXPECT_EQ(reqs->at(0).Ogi(), (std::tuple{0, 1, 0}));  // a Version Read came first
//
// The binary is the one built with this tree; the environment variable KELP_AMPSIM
// names another. Every blocking call has a deadline. One object belongs to one test
// thread; it is not thread-safe.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/bytes.h"
#include "core/result.h"

namespace kelp::test {

using namespace std::chrono_literals;

// One management request as ampsim received and logged it. Body values are as logged:
// integers as numbers, byte strings as lower-case hex text, text strings as strings
// (valid UTF-8) or {"hex": "..."} (any other bytes, e.g. GB18030 names), null as null.
struct LoggedRequest {
  std::int64_t ms = 0;  // milliseconds since ampsim started
  int op = 0;
  int group = 0;
  int id = 0;
  int seq = 0;
  int flags = 0;
  int len = 0;          // the header's Len field as sent
  nlohmann::json body;  // the body's keys in wire order (null if it did not decode)
  Bytes raw;            // the whole message, header and body

  std::tuple<int, int, int> Ogi() const { return {op, group, id}; }
  bool Has(std::string_view key) const;
  // Typed views of one body key; nullopt when absent or of another type.
  std::optional<std::int64_t> Int(std::string_view key) const;
  std::optional<Bytes> ByteString(std::string_view key) const;       // byte-string key
  std::optional<std::string> TextBytes(std::string_view key) const;  // text key, raw bytes
};

class AmpsimProcess {
 public:
  // Starts ampsim with `args` (its command-line options; --request-log is added) and
  // waits up to `startTimeout` for its pseudo-terminal path.
  static Result<std::unique_ptr<AmpsimProcess>> Launch(
      std::vector<std::string> args = {}, std::chrono::milliseconds startTimeout = 10s);
  ~AmpsimProcess();  // Stop(), then removes the temporary folder
  AmpsimProcess(const AmpsimProcess&) = delete;
  AmpsimProcess& operator=(const AmpsimProcess&) = delete;

  const std::string& PtyPath() const { return ptyPath; }
  const std::string& RequestLogPath() const { return logPath; }
  pid_t Pid() const { return pid; }

  // Sends one control command (e.g. "silent on", "dlt hello", "rc 5 65 1", "vanish") and
  // waits for its reply. Returns the text after "ok" (empty for a bare "ok"); an
  // "error ..." reply, a dead process or no reply in time is an Error.
  Result<std::string> Control(std::string_view command, std::chrono::milliseconds timeout = 5s);

  // The "status" command's JSON: device state ("identity", "session", "logLevel",
  // "cliper", "tuneSize", "tuneCrc", "presets", "params", "active") and counters
  // ("requests", "deviceLogs", "connected", "vanished", "faults", ...).
  Result<nlohmann::json> Status();

  // Every line of the request log so far, parsed (requests, "console" and "error" lines).
  std::vector<nlohmann::json> LogLines() const;
  // Only the management requests, in arrival order.
  std::vector<LoggedRequest> Requests() const;
  // Only the console lines (text received outside the framing).
  std::vector<std::string> ConsoleLines() const;
  // Waits until at least `n` management requests are logged, then returns them all.
  Result<std::vector<LoggedRequest>> WaitForRequests(std::size_t n,
                                                     std::chrono::milliseconds timeout = 5s) const;

  // Ends ampsim: "quit", then SIGTERM, then SIGKILL, each given part of `timeout`.
  // Returns its exit status (128 + signal when killed). Idempotent.
  Result<int> Stop(std::chrono::milliseconds timeout = 5s);

 private:
  AmpsimProcess() = default;
  Result<std::string> readLine(std::chrono::steady_clock::time_point deadline);

  pid_t pid = -1;
  int toChild = -1;     // its standard input
  int fromChild = -1;   // its standard output
  std::string pending;  // output read but not yet a whole line
  std::string dir;
  std::string logPath;
  std::string ptyPath;
  std::optional<int> exitStatus;
};

// Parses one request-log line; nullopt for console and error lines.
std::optional<LoggedRequest> ParseLoggedRequest(const nlohmann::json& line);

}  // namespace kelp::test
