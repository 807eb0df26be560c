/*
 * Turns moments into calendar fields and back. UTC goes through the std::chrono calendar types,
 * and local time goes through the platform's LocalFields, which also gives the zone's offset. It
 * also checks TZ values against the form the Windows C runtime reads.
 */
#include "platform/clock.h"

#include "platform/local_fields.h"

namespace kelp::platform {

CivilTime UtcTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = time_point_cast<nanoseconds>(t);
  // floor, not a cast, keeps the time of day in [0, 24 h) before 1970: one nanosecond before the
  // epoch is 1969-12-31 at 23:59:59.999999999.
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
  // The time fields are added as durations, so they need not be in range: second 60 lands on the
  // next minute.
  return time_point_cast<system_clock::duration>(day + hours{c.hour} + minutes{c.minute} +
                                                 seconds{c.second} + nanoseconds{c.nanos});
}

bool WindowsRuntimeReadsTz(std::string_view tz) {
  // name offset [name]: three letters, [+|-]h[h][:mm[:ss]], optionally three letters or more.
  const auto letters = [&tz](std::size_t at) {
    if (tz.size() < at + 3) return false;
    for (std::size_t i = at; i < at + 3; ++i) {
      const char c = tz[i];
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
  };
  if (!letters(0)) return false;
  if (tz.size() == 3) return true;  // "UTC": the zone name alone means offset 0 to both
  std::size_t i = 3;
  if (i < tz.size() && (tz[i] == '+' || tz[i] == '-')) ++i;
  const auto digits = [&tz, &i](std::size_t most) {
    std::size_t n = 0;
    while (i < tz.size() && n < most && tz[i] >= '0' && tz[i] <= '9') ++i, ++n;
    return n;
  };
  const std::size_t hours = digits(2);
  if (hours == 0) return false;
  // Up to two ":" parts of exactly two digits each: "IST-5:30" passes, while "CET-123" leaves its
  // third digit where letters must stand, and fails.
  for (int part = 0; part < 2 && i < tz.size() && tz[i] == ':'; ++part) {
    ++i;
    if (digits(2) != 2) return false;
  }
  if (i == tz.size()) return true;
  // The daylight zone's name: three letters or more, to the end.
  if (!letters(i)) return false;
  for (i += 3; i < tz.size(); ++i) {
    if (!((tz[i] >= 'A' && tz[i] <= 'Z') || (tz[i] >= 'a' && tz[i] <= 'z'))) return false;
  }
  return true;
}

CivilTime LocalTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // Flooring to the second keeps nanos non-negative before 1970; tm counts years from 1900 and
  // months from 0.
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
