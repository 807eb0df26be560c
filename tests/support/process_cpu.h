#pragma once

// The CPU time of a running process, for figures of benchmarks.

#include <sys/types.h>
#include <time.h>

namespace kelp::test {

// CPU time of every thread of process `pid` so far (ended threads included), in seconds,
// read from its CPU clock to the nanosecond; negative when it cannot be read.
inline double ProcessCpuSeconds(pid_t pid) {
  clockid_t clock;
  timespec ts{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &ts) != 0) return -1;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace kelp::test
