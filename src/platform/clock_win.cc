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
