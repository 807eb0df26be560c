#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "core/bytes.h"

namespace kelp::ampsim {

// The amplifier's firmware flash: a sparse 32-bit address space of 4 KiB pages that
// reads 0xFF where nothing was written (erased state). Not thread-safe; DeviceModel
// guards it.
class FlashMemory {
 public:
  static constexpr std::uint32_t kPageSize = 4096;

  // Returns the range to the erased state.
  void Erase(std::uint32_t addr, std::uint32_t len);
  void Write(std::uint32_t addr, ByteView data);
  Bytes Read(std::uint32_t addr, std::uint32_t len) const;

 private:
  using Page = std::array<std::uint8_t, kPageSize>;
  std::map<std::uint32_t, Page> pages;  // page base address -> contents
};

}  // namespace kelp::ampsim
