#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace kelp {

// The JSON value type of the system: objects keep their members in insertion order.
using Json = nlohmann::ordered_json;

// Compact JSON text of `value` (no whitespace between tokens). Floating-point numbers are
// written as the shortest fixed-notation decimal that reads back as the same double, so a
// 32-bit float 0.71f appears as 0.7099999785423279 and 1.0 as 1; non-finite numbers as null.
// Invalid UTF-8 in strings is replaced by U+FFFD. Never throws.
std::string JsonText(const Json& value);

}  // namespace kelp
