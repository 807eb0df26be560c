#pragma once

#include <string>

#include "core/result.h"
#include "hex/mem_image.h"

namespace kelp::hex {

// Loads Intel HEX firmware files for the update job. Stateless; thread-safe.
struct ZHex {
  // Reads and parses the file at `path`. On success writes the image to the console
  // (MemImage::Dump and a line end) and returns it; on an open, read or parse error writes
  // that error as one console line and returns it. The file is closed on every path.
  static Result<MemImage> LoadHex(const std::string& path);
};

}  // namespace kelp::hex
