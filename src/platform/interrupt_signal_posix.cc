#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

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

// Sleeps in sigwaitinfo with no time-out. A stop request sends the waiting thread a
// SIGTERM of its own: directed at this thread, so no other thread and not the process
// sees it, and blocked here, so it ends the wait like any awaited signal.
int WaitInterrupt(std::stop_token stop) {
  const sigset_t set = InterruptSet();
  const pthread_t self = ::pthread_self();
  // Deregistered before this function returns, so the thread it signals is alive.
  std::stop_callback onStop(stop, [self] { ::pthread_kill(self, SIGTERM); });
  for (;;) {
    siginfo_t info{};
    const int sig = ::sigwaitinfo(&set, &info);
    if (stop.stop_requested()) return 0;
    // Later signals stay blocked and pending: the process is ending.
    if (sig > 0) return sig;
    if (errno != EINTR) return 0;
  }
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

// To the process, not this thread: the signal task's sigwaitinfo takes it.
void RaiseInterrupt() { ::kill(::getpid(), SIGINT); }

}  // namespace kelp::platform
