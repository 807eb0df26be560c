#pragma once

// The server as a system service. On Windows the same executable runs under the Service
// Control Manager when its command line is exactly `kelp-amp.exe --service` (what the
// installer registers); with no arguments it stays the console program. Elsewhere the
// system's service manager (systemd) runs the console program itself, so nothing here
// changes anything.

#include <functional>
#include <optional>
#include <string>

namespace kelp::platform {

inline constexpr const char* kServiceName = "kelp-amp";
inline constexpr const char* kServiceArgument = "--service";

// The folder of the server's settings and of the service's files (UTF-8): on Windows
// "%ProgramData%\kelp-amp". Nothing where the system keeps these elsewhere (Linux: the
// unit's environment file and state directory).
std::optional<std::string> DataFolder();

// DataFolder()/kelp-amp.conf.
std::optional<std::string> SettingsFile();

// Runs `body`, the process's main part, which ends the process itself (EndProcess).
// Under the service manager: reports the service running, makes DataFolder() (created
// if missing) the working folder and calls body(true) on the service's thread; the
// manager's stop and shutdown requests then arrive as the interrupt (WaitInterrupt), and
// the process's end (EndNow) is reported as the service stopping, with the exit status
// as the service's own code when it is not 0. Otherwise calls body(false).
[[noreturn]] void RunProgram(int argc, char** argv, const std::function<void(bool)>& body);

// True once the process runs under the service manager.
bool RunningAsService();

}  // namespace kelp::platform
