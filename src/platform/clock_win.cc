#include <ctime>

#include "platform/clock.h"

namespace kelp::platform {

CivilTime LocalTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  ::localtime_s(&tm, &tt);
  // The zone's offset at `t`: the local fields read as if they were UTC, minus `t`.
  std::tm fields = tm;
  const long offset = static_cast<long>(::_mkgmtime(&fields) - tt);
  return CivilTime{tm.tm_year + 1900,
                   tm.tm_mon + 1,
                   tm.tm_mday,
                   tm.tm_hour,
                   tm.tm_min,
                   tm.tm_sec,
                   static_cast<long>(duration_cast<nanoseconds>(t - secs).count()),
                   offset};
}

}  // namespace kelp::platform
