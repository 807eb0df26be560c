#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kelp::ampsim {

// One direction of a serial line at 115200 baud 8N1 (10 bit times per byte): tells when
// bytes handed to the line are through it. Not thread-safe; each direction has its own.
class LinePace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kByteTime = std::chrono::nanoseconds(1'000'000'000LL * 10 / 115200);

  // When `bytes`, handed to the line now, have crossed it: they start once the bytes
  // handed before are through.
  Clock::time_point Carry(std::size_t bytes) {
    free_ = std::max(free_, Clock::now()) + kByteTime * static_cast<std::int64_t>(bytes);
    return free_;
  }

 private:
  Clock::time_point free_{};
};

}  // namespace kelp::ampsim
