#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <ctime>

#include "platform/interrupt_signal.h"

namespace kelp::platform {
namespace {

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockInterrupt() {
  const sigset_t set = InterruptSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitInterrupt(std::stop_token stop) {
  const sigset_t set = InterruptSet();
  const timespec tick{0, 250'000'000};  // how often a stop request is noticed
  while (!stop.stop_requested()) {
    // Later signals stay blocked and pending: the process is ending.
    if (const int sig = sigtimedwait(&set, nullptr, &tick); sig > 0) return sig;
  }
  return 0;
}

void EndBySignal(int sig) {
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);  // not reached: the default action ends the process
}

}  // namespace kelp::platform
