/*
 * Flushes every output layer before ending the process, and decides whether a failing process
 * first holds its window.
 */
#include "platform/process_end.h"

#include <cstdio>
#include <string_view>

#include "core/console.h"
#include "platform/service_end.h"

namespace kelp::platform {

void EndProcess(int status) {
  console::Flush();
  std::fflush(stdout);
  std::fflush(stderr);
  if (status != 0) detail::HoldWindowIfAlone();
  EndNow(status);
}

bool ShouldHoldWindow(bool inputIsConsole, unsigned processesOnConsole, bool asService,
                      const char* noPause) {
  if (asService || !inputIsConsole || processesOnConsole != 1) return false;
  // Only the exact value "1" suppresses the hold; "0" or "true" do not.
  return noPause == nullptr || std::string_view(noPause) != "1";
}

}  // namespace kelp::platform
