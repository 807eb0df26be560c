#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace kelp {

// Waits `d`, or less when a stop is requested on `stop` meanwhile (at once if it already
// was). True when the whole time passed, false when stopped. A token without a stop
// state makes it a plain sleep. Any thread; nothing is shared between calls.
template <typename Rep, typename Period>
bool SleepFor(std::stop_token stop, std::chrono::duration<Rep, Period> d) {
  std::mutex mu;
  std::condition_variable_any cv;  // woken only by the stop request
  std::unique_lock lk(mu);
  cv.wait_for(lk, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace kelp
