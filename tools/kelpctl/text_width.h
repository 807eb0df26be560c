#pragma once

// Columns a UTF-8 text takes in a terminal: Chinese, Japanese and Korean characters and
// full-width forms take two, combining marks none, everything else one. A byte that is no
// part of a well-formed character counts as one column.

#include <string>
#include <string_view>

namespace kelp::kelpctl {

std::size_t DisplayWidth(std::string_view utf8);

// `utf8` followed by spaces up to `columns` (nothing added when it is already as wide).
std::string PadToWidth(std::string_view utf8, std::size_t columns);

}  // namespace kelp::kelpctl
