#include "hex/zhex.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/console.h"
#include "hex/intel_hex.h"

namespace kelp::hex {

Result<MemImage> ZHex::LoadHex(const std::string& path) {
  Result<MemImage> image = Error("");
  {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      image = Error("open " + path + ": " + std::strerror(errno));
    } else {
      image = ParseIntelHex(file);
      if (!image) image = Error(path + ": " + image.error().msg);
    }
  }
  if (!image) {
    console::Line(image.error().msg);
    return image;
  }
  console::Write(image->Dump() + "\n");
  return image;
}

}  // namespace kelp::hex
