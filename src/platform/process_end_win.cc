#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/console_setup.h"
#include "platform/process_end.h"
#include "platform/service.h"
#include "platform/service_end.h"

namespace kelp::platform {

// TerminateProcess, not ExitProcess (which the C runtime's _Exit calls): ExitProcess kills
// the other threads wherever they stand and then runs the DLLs' detach code and, under
// Wine, the exit handlers of its Unix side, which may need what a killed thread held. Under
// Wine such an exit sometimes outlived Wine's grace period and the process was killed
// (signal 9) instead of ending with its status.
void EndNow(int status) {
  detail::ReportServiceEnd(status);
  RestoreConsole();
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::ExitProcess(static_cast<UINT>(status));  // not reached
}

namespace detail {

void HoldWindowIfAlone() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  const bool inputIsConsole =
      in != INVALID_HANDLE_VALUE && in != nullptr && ::GetConsoleMode(in, &mode) != 0;
  DWORD processes[2];
  const DWORD count = inputIsConsole ? ::GetConsoleProcessList(processes, 2) : 0;
  if (!ShouldHoldWindow(inputIsConsole, count, RunningAsService(), std::getenv(kNoPauseEnv)))
    return;
  std::fputs("\nkelp-amp could not start (see above). Press Enter to close this window.\n", stderr);
  std::fflush(stderr);
  wchar_t buf[16];
  DWORD got = 0;
  ::ReadConsoleW(in, buf, 16, &got, nullptr);
}

}  // namespace detail
}  // namespace kelp::platform
