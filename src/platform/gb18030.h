#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kelp::platform {

// Conversions between the UTF-8 text clients use and the GB18030 bytes the amplifier stores
// preset names in. The mapping is built in (tables taken from iconv when the program was
// built), so every system converts alike, byte for byte. Stateless; thread-safe.

// Encodes UTF-8 text; fails on input that is not valid UTF-8.
Result<std::string> Utf8ToGb18030(std::string_view utf8);

// Decodes GB18030 bytes. A byte that starts no valid sequence becomes U+FFFD and decoding
// goes on with the next byte; a sequence cut off by the end of the input becomes one U+FFFD.
// Never fails; the result type stays for callers written against a system converter.
Result<std::string> Gb18030ToUtf8(std::string_view gb);

}  // namespace kelp::platform
