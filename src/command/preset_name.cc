/*
 * Converts preset names between the amplifier's GB18030 bytes and UTF-8 using the platform
 * converters, cutting to kPresetNameMax bytes before decoding and after encoding; a conversion
 * error is passed back unchanged.
 */
#include "command/preset_name.h"

#include "core/console.h"
#include "core/utf8.h"
#include "platform/gb18030.h"

namespace kelp::command {

Result<std::string> PresetNameFromDevice(std::string_view gb) {
  Result<std::string> text = platform::Gb18030ToUtf8(gb.substr(0, kPresetNameMax));
  if (!text) return text.error();
  console::Printf("\r\nname: {}, len {}\r\n", *text, text->size());
  return DropInvalidScalars(*text);
}

Result<std::string> PresetNameToDevice(std::string_view utf8) {
  Result<std::string> gb = platform::Utf8ToGb18030(utf8);
  if (!gb) return gb.error();
  if (gb->size() > kPresetNameMax) gb->resize(kPresetNameMax);
  return gb;
}

}  // namespace kelp::command
