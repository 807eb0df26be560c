#include <windows.h>

#include <atomic>
#include <csignal>
#include <stop_token>

#include "platform/interrupt_signal.h"
#include "platform/process_end.h"

namespace kelp::platform {
namespace {

// Set by the console's control handler; manual-reset, so a request that comes before
// anyone waits is kept for the waiter.
HANDLE interruptEvent = nullptr;
std::atomic<int> interruptSignal{0};  // the first request, as its signal number

// Windows runs the handler on a thread of its own. That thread never returns: it waits
// until the shutdown path ends the process. A handler thread that ended while the process
// was ending raced the process's own exit (under Wine the process then ended with the
// thread's status, or was killed), and for the close, log-off and shutdown events the
// system ends the process as soon as the handler returns.
BOOL WINAPI OnConsoleControl(DWORD type) {
  int sig = 0;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      sig = SIGINT;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      sig = SIGTERM;
      break;
    default:
      return FALSE;
  }
  int none = 0;
  interruptSignal.compare_exchange_strong(none, sig);
  ::SetEvent(interruptEvent);
  ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void BlockInterrupt() {
  if (interruptEvent != nullptr) return;
  interruptEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// Sleeps in WaitForMultipleObjects with no time-out on the handler's event and one that
// a stop request sets.
int WaitInterrupt(std::stop_token stop) {
  BlockInterrupt();
  const HANDLE stopped = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stopped == nullptr) return 0;
  DWORD woke = WAIT_FAILED;
  {
    std::stop_callback onStop(stop, [stopped] { ::SetEvent(stopped); });
    const HANDLE events[2] = {interruptEvent, stopped};
    woke = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
  }
  ::CloseHandle(stopped);
  return woke == WAIT_OBJECT_0 ? interruptSignal.load() : 0;
}

void EndBySignal(int) {
  // The exit code the console's default handling of these events leaves.
  EndNow(static_cast<int>(STATUS_CONTROL_C_EXIT));
}

}  // namespace kelp::platform
