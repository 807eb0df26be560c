#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "core/console.h"

namespace kelp::tcplog {

// Test helper: waits until the captured console output contains `needle` (the log
// server prints from its I/O thread, so a test cannot know the moment otherwise).
inline bool WaitForConsole(const console::Capture& cap, std::string_view needle,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (cap.Text().find(needle) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kelp::tcplog
