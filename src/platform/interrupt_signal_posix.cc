#include <pthread.h>
#include <signal.h>

#include <ctime>

#include "platform/interrupt_signal.h"

namespace kelp::platform {
namespace {

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void BlockInterrupt() {
  const sigset_t set = InterruptSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool WaitInterrupt(std::stop_token stop) {
  const sigset_t set = InterruptSet();
  const timespec tick{0, 250'000'000};  // how often a stop request is noticed
  while (!stop.stop_requested()) {
    if (sigtimedwait(&set, nullptr, &tick) == SIGINT) {
      return true;  // later interrupts stay blocked and pending: the process is ending
    }
  }
  return false;
}

}  // namespace kelp::platform
