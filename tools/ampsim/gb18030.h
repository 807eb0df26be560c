#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kelp::ampsim {

// Converts UTF-8 text to the GB18030 bytes the amplifier stores preset names in.
Result<std::string> Utf8ToGb18030(std::string_view utf8);

}  // namespace kelp::ampsim
