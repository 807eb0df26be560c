#include "core/exit.h"

#include <cstdio>
#include <cstdlib>

namespace kelp {

void ExitProcess(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace kelp
