#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelp {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string ToString(ByteView b) { return std::string(b.begin(), b.end()); }

// The canonical dump: 8-digit hex offset, 16 bytes per line in two groups of eight,
// then the printable characters between bars ("00000000  41 42 ...  |AB|\n").
std::string HexDump(ByteView data);

// The lower-case hex digits, by value.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// Lower-case hex without separators ("0a1b").
std::string HexString(ByteView data);

}  // namespace kelp
