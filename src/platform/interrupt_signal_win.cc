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
// The signal the first request stands for: SIGINT for Ctrl+C and Ctrl+Break, SIGTERM
// for the console's close, log-off and shutdown events.
std::atomic<int> requestedSignal{0};

BOOL WINAPI OnConsoleControl(DWORD type) {
  const int sig = (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) ? SIGINT : SIGTERM;
  int none = 0;
  requestedSignal.compare_exchange_strong(none, sig);
  ::SetEvent(interruptEvent);
  // Windows ends the process as soon as the handler of a close or shutdown event
  // returns; waiting here lets the shutdown path finish and end it first.
  if (sig == SIGTERM) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void BlockInterrupt() {
  if (interruptEvent != nullptr) return;
  interruptEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

int WaitInterrupt(std::stop_token stop) {
  BlockInterrupt();
  const HANDLE stopped = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool interrupted = false;
  {
    std::stop_callback onStop(stop, [stopped] { ::SetEvent(stopped); });
    const HANDLE events[2] = {interruptEvent, stopped};
    interrupted = ::WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0;
  }
  ::CloseHandle(stopped);
  return interrupted ? requestedSignal.load() : 0;
}

void EndBySignal(int) {
  // What a console program that does not handle Ctrl+C exits with.
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace kelp::platform
