/*
 * Reads the file with the size cap, parses it as Intel HEX, prefixes parse errors with the path,
 * and writes the dump or the error to the console before returning it.
 */
#include "hex/zhex.h"

#include "core/console.h"
#include "hex/intel_hex.h"
#include "platform/file_read.h"

namespace kelp::hex {

Result<MemImage> ZHex::LoadHex(const std::string& path) {
  Result<MemImage> image = Error("");
  if (auto text = platform::ReadRegularFile(path, kMaxFileBytes); !text) {
    image = text.error();
  } else {
    image = ParseIntelHex(*text);
    if (!image) image = Error(path + ": " + image.error().msg);
  }
  if (!image) {
    console::Line(image.error().msg);
    return image;
  }
  console::Write(image->Dump() + "\n");
  return image;
}

}  // namespace kelp::hex
