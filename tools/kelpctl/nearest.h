#pragma once

// The nearest of a few words to a mistyped one, for "did you mean" hints.

#include <string>
#include <string_view>
#include <vector>

namespace kelp::kelpctl {

// The choice closest to `word` by edits (insert, delete, replace, swap two neighbours),
// or an empty text when none is within two edits (one for words of up to three letters).
std::string Nearest(std::string_view word, const std::vector<std::string>& choices);

}  // namespace kelp::kelpctl
