#include <windows.h>

#include <atomic>
#include <csignal>
#include <stop_token>

#include "platform/interrupt_signal.h"

namespace kelp::platform {
namespace {

// Set by the console's control handler; manual-reset, so a request that comes before
// anyone waits is kept for the waiter.
HANDLE interruptEvent = nullptr;
std::atomic<int> interruptSignal{0};  // the first request, as its signal number

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: {
      int none = 0;
      interruptSignal.compare_exchange_strong(none, SIGINT);
      ::SetEvent(interruptEvent);
      return TRUE;  // handled: the process ends through its own shutdown path
    }
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      int none = 0;
      interruptSignal.compare_exchange_strong(none, SIGTERM);
      ::SetEvent(interruptEvent);
      // The system ends the process once this handler returns: hold it until the
      // shutdown path has ended the process itself.
      ::Sleep(INFINITE);
      return TRUE;
    }
    default:
      return FALSE;
  }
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
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace kelp::platform
