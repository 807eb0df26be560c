#include <windows.h>

#include <stop_token>

#include "platform/interrupt_signal.h"

namespace kelp::platform {
namespace {

// Set by the console's control handler on Ctrl+C or Ctrl+Break; manual-reset, so an
// interrupt that comes before anyone waits is kept for the waiter.
HANDLE interruptEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;  // close, log-off: default
  ::SetEvent(interruptEvent);
  return TRUE;  // handled: the process ends through its own shutdown path
}

}  // namespace

void BlockInterrupt() {
  if (interruptEvent != nullptr) return;
  interruptEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool WaitInterrupt(std::stop_token stop) {
  BlockInterrupt();
  const HANDLE stopped = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool interrupted = false;
  {
    std::stop_callback onStop(stop, [stopped] { ::SetEvent(stopped); });
    const HANDLE events[2] = {interruptEvent, stopped};
    interrupted = ::WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0;
  }
  ::CloseHandle(stopped);
  return interrupted;
}

}  // namespace kelp::platform
