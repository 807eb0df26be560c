/*
 * Fills local fields with the reentrant localtime_r and takes the offset from tm_gmtoff.
 */
#include "platform/local_fields.h"

namespace kelp::platform::detail {

std::tm LocalFields(std::time_t t, long& utcOffset) {
  std::tm tm{};
  localtime_r(&t, &tm);
  utcOffset = tm.tm_gmtoff;
  return tm;
}

}  // namespace kelp::platform::detail

namespace kelp::platform {

void UseSystemTimeZone() {}

}  // namespace kelp::platform
