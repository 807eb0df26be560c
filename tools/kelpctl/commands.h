#pragma once

// kelpctl's commands. Each returns the process's exit code (ExitCode in outcome.h), has
// reported any failure as one line on standard error and set its result for --json.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client.h"

namespace kelp::kelpctl {

// Remote methods, one command each.
int CmdHello(Client& c, const std::string& name);
int CmdPorts(Client& c);
int CmdName(Client& c, const std::string& newName);  // empty: read the name
int CmdOpen(Client& c);
int CmdClose(Client& c);
int CmdMixer(Client& c, int channel, const std::vector<float>& values);
int CmdGain(Client& c, int channel, float gain, bool mute, bool invert);
int CmdLimit(Client& c, int channel, float gain, float threshold, float attack, float release);
int CmdDelay(Client& c, int channel, int samples, bool bypass);
int CmdBiquad(Client& c, int channel, int stage, int frequency, float gain, float quality,
              const std::string& type);
int CmdBiquads(Client& c, int channel, const std::vector<std::string>& filters);
int CmdFlash(Client& c, const std::string& text);
int CmdRawRead(Client& c, int code, const std::string& payload);
int CmdRawWrite(Client& c, int code, const std::string& payload);

// Command-channel commands.
int CmdVersion(Client& c);
int CmdInfo(Client& c);
int CmdStatus(Client& c);
int CmdClipper(Client& c);
int CmdLogLevel(Client& c, int level);
int CmdPresetList(Client& c);
int CmdPresetRead(Client& c, int slot);
int CmdPresetWrite(Client& c, const std::string& action, int slot, const std::string& name);
int CmdImageSession(Client& c, std::optional<int> mode);
int CmdImageErase(Client& c, const std::string& address, const std::string& length);
int CmdImageRead(Client& c, const std::string& address, const std::string& length,
                 const std::string& offset);
int CmdImageWrite(Client& c, const std::string& address, const std::string& length,
                  const std::string& offset, const std::string& hexData);
int CmdImageActive(Client& c, const std::string& address, const std::string& length,
                   const std::string& crc);

// EQ documents and filter files.
int CmdEqGet(Client& c, const std::string& outFile);
int CmdEqPut(Client& c, const std::string& file);
struct EqImportArgs {
  std::string file;
  int channel = 0;
  bool dryRun = false;
  bool clip = false;           // clamp out-of-range gains and qualities instead of refusing
  std::string preamp;          // what a Preamp line becomes: "gain", "ignore" or unchosen
  std::optional<bool> mute;    // sent with a preamp gain
  std::optional<bool> invert;  // sent with a preamp gain
};
int CmdEqImport(Client& c, const EqImportArgs& args);

struct EqPlotArgs {
  std::string out;             // SVG file
  std::string file;            // a filter file to draw instead of the amplifier's EQ
  std::optional<int> channel;  // one channel ...
  bool all = false;            // ... or every channel
  double rate = 48000;         // Hz
  bool clip = false;           // as eq import --clip, for a filter file
};
int CmdEqPlot(Client& c, const EqPlotArgs& args);

// Backup of what the amplifier lets be read, and restore of its EQ.
int CmdBackup(Client& c, const std::string& file);
int CmdRestore(Client& c, const std::string& file, bool dryRun);

// Firmware update job.
const char* UpdateStateName(int state);  // "writing" for 4
int CmdUpdate(Client& c, const std::string& hexFile);
int CmdUpdateStatus(Client& c);
int CmdUpdateCancel(Client& c);

// Live state: printed once, or every change until Ctrl+C (reconnecting when the server
// restarts). `kinds`: prefixes of event kind names ("link", "tuning_sent").
int CmdState(Client& c);
int CmdWatch(Client& c, bool json, const std::vector<std::string>& kinds);

// Device-log stream of TCP `logPort` on the server's host, until Ctrl+C.
int CmdLogs(const std::string& server, int logPort);

// Type names and numbers of AmpBiquad.BiquadType ("EQUALIZER", "11"); nullopt if neither.
std::optional<int> BiquadTypeFromText(const std::string& text);
// An unsigned 32-bit number in decimal or 0x hexadecimal.
std::optional<std::uint32_t> ParseU32(const std::string& text);
// The amplifier's EQ document; nullopt after a reported failure.
std::optional<Json> ReadEqDocument(Client& c, const char* what);
// Writes a whole file; false (reported with kExitBadArgs) when it cannot.
bool WriteTextFile(const std::string& path, const std::string& text);
// Reads a whole file; nullopt (reported with kExitBadArgs) when it cannot.
std::optional<std::string> ReadFile(const std::string& path);

}  // namespace kelp::kelpctl
