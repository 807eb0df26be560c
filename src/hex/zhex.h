#pragma once

#include <cstddef>
#include <string>

#include "core/result.h"
#include "hex/mem_image.h"

namespace kelp::hex {

// Loads Intel HEX firmware files for the update job. Stateless; thread-safe.
struct ZHex {
  // Real firmware is far smaller; anything larger is refused unread.
  static constexpr std::size_t kMaxFileBytes = 64u << 20;

  // Reads and parses the file at `path`. On success writes the image to the console
  // (MemImage::Dump and a line end) and returns it; on an open, read or parse error writes
  // that error as one console line and returns it. The file is closed on every path.
  // Only regular files of at most kMaxFileBytes are read: a FIFO, a device (the
  // amplifier's own port, /dev/zero) or a directory is refused at once with
  // "<path>: not a regular file", a larger file with "<path>: larger than 67108864 bytes".
  static Result<MemImage> LoadHex(const std::string& path);
};

}  // namespace kelp::hex
