#pragma once

// Calendar time: the one place where moments become dates and times of day, in UTC or
// in the machine's zone, and back. Thread-safe.

#include <chrono>
#include <string_view>

namespace kelp::platform {

// A moment as calendar fields.
struct CivilTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  long nanos = 0;      // within the second
  long utcOffset = 0;  // seconds east of UTC; 0 for UTC
};

// `t` in UTC. Independent of the machine's zone.
CivilTime UtcTime(std::chrono::system_clock::time_point t);
// `t` in the machine's zone, with that zone's offset at `t`.
CivilTime LocalTime(std::chrono::system_clock::time_point t);
// The moment that the UTC fields `c` name (nanos included, utcOffset ignored).
std::chrono::system_clock::time_point FromUtcTime(const CivilTime& c);

// Makes local times follow the machine's zone. On Windows the C runtime takes a TZ
// variable in its own form only ("CET-1CEST": three letters, hours west of UTC, three
// letters) and misreads what Unix-like shells set ("Europe/Berlin", ":/etc/localtime",
// "CET-1CEST,M3.5.0,M10.5.0/3"), which would shift every local time: such a TZ is
// dropped for this process. Elsewhere TZ is the C library's own. Call at start-up,
// before other threads run.
void UseSystemTimeZone();

// Whether the Windows C runtime reads `tz` as it is meant (see UseSystemTimeZone).
bool WindowsRuntimeReadsTz(std::string_view tz);

}  // namespace kelp::platform
