#include <stdlib.h>
#include <time.h>

#include <cstdlib>

#include "platform/clock.h"
#include "platform/local_fields.h"

namespace kelp::platform::detail {

std::tm LocalFields(std::time_t t, long& utcOffset) {
  std::tm tm{};
  ::localtime_s(&tm, &t);
  // The zone's offset at `t`: the local fields read as if they were UTC, minus `t`.
  std::tm fields = tm;
  utcOffset = static_cast<long>(::_mkgmtime(&fields) - t);
  return tm;
}

}  // namespace kelp::platform::detail

namespace kelp::platform {

void UseSystemTimeZone() {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr || WindowsRuntimeReadsTz(tz)) return;
  ::_putenv_s("TZ", "");  // an empty value removes the variable
  ::_tzset();
}

}  // namespace kelp::platform
