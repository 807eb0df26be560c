#pragma once

// The machine's zone, one source per system (internal to the platform layer).

#include <ctime>

namespace kelp::platform::detail {

// The local calendar fields of `t`; `utcOffset` gets the zone's offset at `t` in
// seconds east of UTC.
std::tm LocalFields(std::time_t t, long& utcOffset);

}  // namespace kelp::platform::detail
