#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kelp::platform {

// Conversions between the UTF-8 text clients use and the GB18030 bytes the amplifier stores
// preset names in, through the system's converter (the C library's iconv on POSIX, code
// page 54936 on Windows). Stateless; thread-safe.

// Encodes UTF-8 text; fails on input that is not valid UTF-8.
Result<std::string> Utf8ToGb18030(std::string_view utf8);

// Decodes GB18030 bytes. A byte that starts no valid sequence becomes U+FFFD and decoding
// goes on with the next byte; a sequence cut off by the end of the input becomes one U+FFFD.
// Fails only when the converter is unavailable.
Result<std::string> Gb18030ToUtf8(std::string_view gb);

}  // namespace kelp::platform
