#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kelp::ampsim {

// One direction of a serial line at 115200 baud 8N1 (10 bit times per byte): tells when
// bytes handed to the line are through it, given that the line carries one byte at a time
// and is idle between transfers. Not thread-safe; each direction has its own.
class LinePace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kByteTime = std::chrono::nanoseconds(1'000'000'000LL * 10 / 115200);

  // When the `bytes` started onto the line at `now` (or once it is free) have crossed it.
  Clock::time_point Carry(std::size_t bytes, Clock::time_point now = Clock::now()) {
    free_ = std::max(free_, now) + kByteTime * static_cast<std::int64_t>(bytes);
    return free_;
  }

 private:
  Clock::time_point free_{};
};

}  // namespace kelp::ampsim
