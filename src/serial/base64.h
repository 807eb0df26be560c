#pragma once

#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"

namespace kelp::serial {

// Standard base64 (A-Z a-z 0-9 + /) with "=" padding. Pure.
std::string Base64Encode(ByteView data);

// Decodes padded standard base64; carriage returns and line feeds inside are ignored.
// Fails on any other character outside the alphabet, on misplaced padding and on a
// length that is not a multiple of four.
Result<Bytes> Base64Decode(std::string_view text);

}  // namespace kelp::serial
