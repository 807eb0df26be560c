#pragma once

// Test support: a small firmware file for update jobs.

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <string>

namespace kelp::test {

// Writes an Intel HEX file of `n` bytes at 0x08004000 to `path`; returns the path.
inline std::string HexFile(const std::string& path, std::size_t n) {
  std::ofstream out(path);
  out << ":020000040800F2\n";
  for (std::size_t off = 0; off < n; off += 16) {
    const std::size_t len = std::min<std::size_t>(16, n - off);
    const unsigned addr = 0x4000 + static_cast<unsigned>(off);
    unsigned sum = len + (addr >> 8) + (addr & 0xff);
    std::string rec = fmt::format(":{:02X}{:04X}00", len, addr);
    for (std::size_t i = 0; i < len; ++i) {
      const unsigned b = (off + i) * 7 & 0xff;
      sum += b;
      rec += fmt::format("{:02X}", b);
    }
    out << rec << fmt::format("{:02X}\n", (0x100 - (sum & 0xff)) & 0xff);
  }
  out << ":00000001FF\n";
  return path;
}

}  // namespace kelp::test
