#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kelp {

// Counts what a producer throws away because its consumer is behind, and says so on the
// console without flooding it: the first drop at once, later ones summed into at most
// one line per interval. The line is `what` with "{}" replaced by the count. Not
// thread-safe: one producer, or callers that share a lock.
class DropCount {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DropCount(std::string what,
                     std::chrono::milliseconds interval = std::chrono::seconds(1));

  // Counts one drop at `now`; prints the line when it is due.
  void Drop(Clock::time_point now = Clock::now());
  // Everything dropped so far.
  std::uint64_t Total() const { return total; }

 private:
  const std::string what;
  const std::chrono::milliseconds interval;
  std::uint64_t total = 0;
  std::uint64_t unreported = 0;
  Clock::time_point lastReport{};
  bool reported = false;
};

}  // namespace kelp
