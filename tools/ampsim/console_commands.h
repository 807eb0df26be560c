#pragma once

#include <string>
#include <string_view>

#include "device_model.h"

namespace kelp::ampsim {

// The amplifier's raw console: a command line typed outside the framing gets one reply
// line (without a frame marker, without line end here). An empty line gets no reply
// (empty result). Commands: help, version, status, reboot, log <level>; anything else
// is answered "unknown command: <line>". Thread-safe as DeviceModel is.
std::string ConsoleReply(std::string_view line, DeviceModel& dev);

}  // namespace kelp::ampsim
