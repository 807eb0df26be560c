/*
 * The handler only sets a volatile sig_atomic_t flag and resets SIGINT to its default action, so a
 * second Ctrl+C ends the process.
 */
#include "terminal.h"

#include <csignal>

namespace kelp::kelpctl {
namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void onInterrupt(int) {
  interrupted = 1;
  std::signal(SIGINT, SIG_DFL);
}

}  // namespace

void WatchInterrupt() { std::signal(SIGINT, onInterrupt); }

bool Interrupted() { return interrupted != 0; }

}  // namespace kelp::kelpctl
