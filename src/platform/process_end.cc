#include "platform/process_end.h"

#include <cstdio>

#include "core/console.h"

namespace kelp::platform {

void EndProcess(int status) {
  console::Flush();
  std::fflush(stdout);
  std::fflush(stderr);
  EndNow(status);
}

}  // namespace kelp::platform
