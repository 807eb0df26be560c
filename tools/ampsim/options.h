#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "device_model.h"
#include "faults.h"

namespace kelp::ampsim {

// Everything ampsim is started with.
struct SimOptions {
  DeviceConfig device;
  FaultConfig faults;
  std::string requestLog;                    // empty: no request log
  std::chrono::milliseconds dltInterval{0};  // 0: no timed device-log packets
  std::string dltText = "ampsim device log";
  bool pace = false;
  bool verbose = false;
};

// Parses the command line. Returns nullopt when the program should end at once (after
// --help, or on an error, which is printed), with the exit status in `exitCode`.
std::optional<SimOptions> ParseOptions(int argc, const char* const* argv, int& exitCode);

// The help text's list of control commands (also printed by the "help" control command).
const char* ControlHelp();

}  // namespace kelp::ampsim
