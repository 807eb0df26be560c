#include <windows.h>

#include <atomic>
#include <csignal>
#include <stop_token>

#include "platform/interrupt_signal.h"
#include "platform/process_end.h"
#include "platform/service.h"

namespace kelp::platform {
namespace {

// Set by the console's control handler; manual-reset, so a request that comes before
// anyone waits is kept for the waiter.
HANDLE interruptEvent = nullptr;
std::atomic<int> interruptSignal{0};  // the first request, as its signal number

void Deliver(int sig) {
  int none = 0;
  interruptSignal.compare_exchange_strong(none, sig);
  ::SetEvent(interruptEvent);
}

// Windows runs the handler on a thread of its own. That thread never returns: it waits
// until the shutdown path ends the process. A handler thread that ended while the process
// was ending raced the process's own exit (under Wine the process then ended with the
// thread's status, or was killed), and for the close, log-off and shutdown events the
// system ends the process as soon as the handler returns.
BOOL WINAPI OnConsoleControl(DWORD type) {
  ConsoleEvent event;
  switch (type) {
    case CTRL_C_EVENT:
      event = ConsoleEvent::CtrlC;
      break;
    case CTRL_BREAK_EVENT:
      event = ConsoleEvent::CtrlBreak;
      break;
    case CTRL_CLOSE_EVENT:
      event = ConsoleEvent::Close;
      break;
    case CTRL_LOGOFF_EVENT:
      event = ConsoleEvent::Logoff;
      break;
    case CTRL_SHUTDOWN_EVENT:
      event = ConsoleEvent::Shutdown;
      break;
    default:
      return FALSE;
  }
  const int sig = ConsoleEventSignal(event, RunningAsService());
  // Handled and ignored: returning FALSE would let the default handler end the process.
  if (sig == 0) return TRUE;
  Deliver(sig);
  ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void BlockInterrupt() {
  if (interruptEvent != nullptr) return;
  interruptEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A process started in a new process group (start /b, CREATE_NEW_PROCESS_GROUP) inherits
  // "ignore Ctrl+C", and then no handler would see Ctrl+C at all: clear it.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void RaiseInterrupt() {
  BlockInterrupt();
  Deliver(SIGINT);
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
