#pragma once

// The system's own enumeration of serial ports, one source per platform
// (internal to the platform layer).

#include "platform/port_list.h"

namespace kelp::platform::detail {

PortListing SystemPorts();

}  // namespace kelp::platform::detail
