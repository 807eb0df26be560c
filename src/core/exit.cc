/*
 * Empties the console writer into stdio first, since _Exit flushes nothing itself.
 */
#include "core/exit.h"

#include <cstdio>
#include <cstdlib>

#include "core/console.h"

namespace kelp {

void ExitProcess(int status) {
  console::Flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace kelp
