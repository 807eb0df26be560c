#pragma once

// The resident memory of a running process, for figures of tests and benchmarks.

#include <fstream>
#include <string>

namespace kelp::test {

// VmRSS of process `pid` in KiB, from /proc; -1 when it cannot be read.
inline long ResidentKiB(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 20, '\n');
  }
  return -1;
}

}  // namespace kelp::test
