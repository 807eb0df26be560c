#pragma once

#include <string_view>

#include "state/changes.h"

namespace kelp::command {

// The channel values an EQ document holds (as written by a client or read back from the
// amplifier), for the live state: gains, filter stages, delays, limiters and mixer rows of
// channels 0-11. Items naming other channels, and anything unreadable, are left out.
state::EqValues EqValuesOf(std::string_view doc);

}  // namespace kelp::command
