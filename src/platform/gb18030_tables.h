#pragma once

// The GB18030 mapping tables, generated at build time from the build machine's iconv
// (internal to the GB18030 converter).
//
// A code's index: a single byte is itself (0..255); a two-byte code L T is
// 256 + (L - 0x81) * 191 + (T - 0x40); a four-byte code is 24322 plus its linear number
// ((b1 - 0x81) * 10 + b2 - 0x30) * 1260 + (b3 - 0x81) * 10 + b4 - 0x30.

#include <cstdint>
#include <span>

namespace kelp::platform::gb18030 {

// `length` consecutive values from `from` map to as many consecutive values from `to`.
struct Run {
  std::uint32_t from;
  std::uint32_t to;
  std::uint32_t length;
};

// Code index to Unicode scalar value, sorted by index.
std::span<const Run> DecodeRuns();
// Unicode scalar value to code index, sorted by scalar value.
std::span<const Run> EncodeRuns();

}  // namespace kelp::platform::gb18030
