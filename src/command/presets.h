#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "command/device.h"
#include "command/envelope.h"
#include "core/result.h"

// Preset slots of the amplifier: list, read, call, store and delete, with names carried in
// GB18030 on the device and UTF-8 towards clients. Stateless; thread-safe.
namespace kelp::command {

// Preset action codes of the preset-mode write.
inline constexpr std::int32_t kPresetCall = 0;
inline constexpr std::int32_t kPresetStore = 1;
inline constexpr std::int32_t kPresetDelete = 2;

// The slots the list command reads.
inline constexpr int kPresetFirst = 1;
inline constexpr int kPresetLast = 6;

// Read code 10: "preset"/"read", "presetAll"/"read" and "preset"/"write" on `dev`.
void ServePresets(EnvelopeDispatcher& d, Device& dev);

// "preset"/"read": body {"preset": n}; replies "name" and "crc".
std::string PresetRead(Device& dev, const std::string& body);
// "presetAll"/"read": slots 1 to 6 with "valid", "name" and "crc"; "rc" 0 even when none
// answers.
std::string PresetAllRead(Device& dev, const std::string& body);
// "preset"/"write": body {"preset", "name", "action": "call"|"store"|"delete"}.
std::string PresetWrite(Device& dev, const std::string& body);

// Read code 4: {"type": "call"|"store"|"delete", "preset": n}; replies {"rc": Rc}, or no
// bytes for another type or a failed exchange.
std::string AmpPreset(Device& dev, std::string_view payload);

// One preset-mode write named "preset <n>"; returns {"rc": Rc}.
Result<std::string> AmpTuneMode(Device& dev, std::int32_t type, std::int32_t preset);

}  // namespace kelp::command
