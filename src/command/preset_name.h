#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelp::command {

// Most bytes of a preset name on the amplifier (GB18030).
inline constexpr std::size_t kPresetNameMax = 20;

// The client's text of a name the amplifier reports: its first 20 bytes decoded from
// GB18030 (the console line "name: ..." shows the decoded text), without replacement
// characters, so a two-byte character cut at byte 20 disappears. Fails when the text cannot
// be decoded. Thread-safe.
Result<std::string> PresetNameFromDevice(std::string_view gb);

// The bytes a name is stored as: GB18030, cut to its first 20 bytes (a two-byte character
// may be split). Fails when the text cannot be encoded. Thread-safe.
Result<std::string> PresetNameToDevice(std::string_view utf8);

}  // namespace kelp::command
