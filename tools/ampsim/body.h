#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/result.h"

namespace kelp::ampsim {

// A text string held as its raw bytes: preset names arrive in GB18030, not UTF-8.
struct Text {
  std::string bytes;
  bool operator==(const Text&) const = default;
};

// One body value as it travels: null, an integer, a text string or a byte string.
using Value = std::variant<std::nullptr_t, std::int64_t, Text, Bytes>;

struct Field {
  std::string key;
  Value value;
};

// A message body as it came over the wire: the CBOR map's entries in their order,
// unknown keys included. The request log shows it. Plain value type.
using Body = std::vector<Field>;

// Decodes a CBOR map body. Values of other CBOR types (floats, arrays, tags) and
// integers beyond the signed 64-bit range are skipped, as unknown keys would be.
Result<Body> DecodeBody(ByteView cbor);

}  // namespace kelp::ampsim
