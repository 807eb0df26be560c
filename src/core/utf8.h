#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelp {

// Length in bytes of the valid UTF-8 scalar value that starts `s`, or 0 when none does
// (empty input, a stray continuation byte, a cut or overlong sequence, a surrogate, a
// value past U+10FFFF).
std::size_t Utf8ScalarLength(std::string_view s);

// The text without U+FFFD replacement characters and without anything that is not a valid
// Unicode scalar value in UTF-8 (surrogates, values above U+10FFFF, malformed or overlong
// sequences).
std::string DropInvalidScalars(std::string_view utf8);

}  // namespace kelp
