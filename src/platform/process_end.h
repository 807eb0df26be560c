#pragma once

namespace kelp::platform {

// Ends the process at once with `status`, after flushing the console writer, standard
// output and error. A non-zero status first waits for Enter where ShouldHoldWindow says. Background
// threads are not joined, and neither destructors nor exit handlers run: this is how the server
// ends, with its tasks dying with the process.
[[noreturn]] void EndProcess(int status);

// Ends the process at once with `status`, flushing nothing.
[[noreturn]] void EndNow(int status);

// Set to 1, a failing start never waits for Enter (see EndProcess).
inline constexpr const char* kNoPauseEnv = "KELP_AMP_NO_PAUSE";

// Whether a process that fails holds its console window open until Enter: a window
// that Explorer opened for a double-clicked program closes when it ends, before anyone
// could read why. Only when standard input is an interactive console that no other
// process shares (a command prompt is one more process on it), never as a service, and
// not with KELP_AMP_NO_PAUSE=1 (`noPause` is its value, null when unset).
bool ShouldHoldWindow(bool inputIsConsole, unsigned processesOnConsole, bool asService,
                      const char* noPause);

}  // namespace kelp::platform
