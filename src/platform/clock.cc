#include "platform/clock.h"

#include "platform/local_fields.h"

namespace kelp::platform {

CivilTime UtcTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = time_point_cast<nanoseconds>(t);
  const auto day = floor<days>(ns);
  const year_month_day ymd{day};
  const hh_mm_ss hms{ns - day};
  return CivilTime{static_cast<int>(ymd.year()),
                   static_cast<int>(static_cast<unsigned>(ymd.month())),
                   static_cast<int>(static_cast<unsigned>(ymd.day())),
                   static_cast<int>(hms.hours().count()),
                   static_cast<int>(hms.minutes().count()),
                   static_cast<int>(hms.seconds().count()),
                   static_cast<long>(hms.subseconds().count()),
                   0};
}

std::chrono::system_clock::time_point FromUtcTime(const CivilTime& c) {
  using namespace std::chrono;
  const sys_days day{year{c.year} / month{static_cast<unsigned>(c.month)} /
                     std::chrono::day{static_cast<unsigned>(c.day)}};
  return time_point_cast<system_clock::duration>(day + hours{c.hour} + minutes{c.minute} +
                                                 seconds{c.second} + nanoseconds{c.nanos});
}

CivilTime LocalTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  long offset = 0;
  const std::tm tm = detail::LocalFields(system_clock::to_time_t(secs), offset);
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
