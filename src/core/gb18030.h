#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace kelp {

// Conversions between the UTF-8 text clients use and the GB18030 bytes the amplifier stores
// preset names in, through the C library's iconv. Stateless; thread-safe.

// Encodes UTF-8 text; fails on input that is not valid UTF-8.
Result<std::string> Utf8ToGb18030(std::string_view utf8);

// Decodes GB18030 bytes. A byte that starts no valid sequence becomes U+FFFD and decoding
// goes on with the next byte; a sequence cut off by the end of the input becomes one U+FFFD.
// Fails only when the converter is unavailable.
Result<std::string> Gb18030ToUtf8(std::string_view gb);

// The text without U+FFFD replacement characters and without anything that is not a valid
// Unicode scalar value in UTF-8 (surrogates, values above U+10FFFF, malformed or overlong
// sequences).
std::string DropInvalidScalars(std::string_view utf8);

}  // namespace kelp
