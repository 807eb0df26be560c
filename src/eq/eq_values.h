#pragma once

#include <cstdint>
#include <string>

// Number conversions shared by the EQ encoders and decoders.
namespace kelp::eq {

// `value` truncated toward zero into int32, saturating at its range; NaN gives 0.
std::int32_t TruncInt32(double value);

// The fixed-point code of `value` in steps of 1/scale (gain × 10, quality × 100), truncated
// toward zero. A product within 1/1000 of a step below a whole code counts as that code:
// decimals such as 0.29 (× 100 = 28.999999999999996) and the single-precision values the
// decoders write (0.7099999785423279) then keep their code instead of losing one step.
std::int32_t FixedCode(double value, double scale);

// `addr` reduced to the 32-bit address space (two's complement wrap), as entry addresses
// are computed from unbounded channel, entry and row numbers.
inline std::uint32_t Address32(std::uint64_t addr) { return static_cast<std::uint32_t>(addr); }

// A count of tenths written with exactly one decimal: -35 gives "-3.5", 5 gives "0.5".
std::string TenthsText(std::int32_t tenths);

}  // namespace kelp::eq
