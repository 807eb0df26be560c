#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelp {

// Splits a dotted JSON path ("param.biquad.0") into its components. A backslash takes the
// next character literally, so "a\.b" names the one member "a.b". The empty path has no
// components (it names the value itself).
std::vector<std::string> SplitJsonPath(std::string_view path);

// The array index a path component names: plain decimal digits that fit in size_t.
std::optional<std::size_t> JsonPathIndex(std::string_view component);

}  // namespace kelp
