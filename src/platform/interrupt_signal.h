#pragma once

#include <stop_token>

namespace kelp::platform {

// The requests to end the process: the interrupt signal (SIGINT; Ctrl+C, Ctrl+Break) and
// the termination request of service managers (SIGTERM; on Windows the console's close
// and shutdown events).

// Keeps the interrupt and termination signals from every thread started after this call,
// so that only WaitInterrupt sees them. Call at the top of main, before any thread starts.
void BlockInterrupt();

// Waits for one interrupt or termination signal and returns its number; 0 when `stop`
// was requested first. Later signals are not caught.
int WaitInterrupt(std::stop_token stop);

// Ends the process the way the uncaught signal `sig` (from WaitInterrupt) would.
[[noreturn]] void EndBySignal(int sig);

// Delivers the interrupt (SIGINT) to WaitInterrupt as if it had come from outside: the
// service manager's stop request takes the way out of Ctrl+C.
void RaiseInterrupt();

// The console's control events (Windows), and the signal each stands for: 0 where the
// process carries on. Windows sends the log-off event to services only (another user
// logging off must not stop the server running as a service); a console program that
// receives it is ending with the session anyway.
enum class ConsoleEvent { CtrlC, CtrlBreak, Close, Logoff, Shutdown };
int ConsoleEventSignal(ConsoleEvent event, bool asService);

}  // namespace kelp::platform
