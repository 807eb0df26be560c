#include <windows.h>

#include "platform/process_end.h"

namespace kelp::platform {

// TerminateProcess, not ExitProcess (which the C runtime's _Exit calls): ExitProcess kills
// the other threads wherever they stand and then runs the DLLs' detach code and, under
// Wine, the exit handlers of its Unix side, which may need what a killed thread held. Under
// Wine such an exit sometimes outlived Wine's grace period and the process was killed
// (signal 9) instead of ending with its status.
void EndNow(int status) {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::ExitProcess(static_cast<UINT>(status));  // not reached
}

}  // namespace kelp::platform
