#include <ctime>

#include "platform/clock.h"

namespace kelp::platform {

CivilTime LocalTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return CivilTime{tm.tm_year + 1900,
                   tm.tm_mon + 1,
                   tm.tm_mday,
                   tm.tm_hour,
                   tm.tm_min,
                   tm.tm_sec,
                   static_cast<long>(duration_cast<nanoseconds>(t - secs).count()),
                   tm.tm_gmtoff};
}

}  // namespace kelp::platform
