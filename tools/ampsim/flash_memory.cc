/*
 * Stores flash as a map of 4 KiB pages that are created only when written. Bytes never written or
 * later erased read as 0xFF. Addresses are carried in 64 bits so that ranges ending at 2^32 never
 * wrap.
 */
#include "flash_memory.h"

namespace kelp::ampsim {

namespace {
std::uint32_t pageBase(std::uint64_t addr) {
  // Rounds down to a multiple of 4096. Example: 0x1FFF maps to 0x1000.
  return static_cast<std::uint32_t>(addr - addr % FlashMemory::kPageSize);
}
}  // namespace

void FlashMemory::Erase(std::uint32_t addr, std::uint32_t len) {
  const std::uint64_t end = std::uint64_t{addr} + len;
  for (std::uint64_t a = addr; a < end;) {
    const std::uint32_t base = pageBase(a);
    const std::uint64_t pageEnd = std::uint64_t{base} + kPageSize;
    const std::uint64_t stop = end < pageEnd ? end : pageEnd;
    auto it = pages.find(base);
    // A page that was never written already reads as erased, so it is skipped rather than created.
    if (it != pages.end()) {
      for (std::uint64_t i = a; i < stop; ++i) it->second[i - base] = 0xFF;
    }
    a = stop;
  }
}

void FlashMemory::Write(std::uint32_t addr, ByteView data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::uint64_t a = std::uint64_t{addr} + i;
    if (a > 0xFFFFFFFFu) break;  // the address space ends; the rest falls off
    const std::uint32_t base = pageBase(a);
    auto [it, fresh] = pages.try_emplace(base);
    // A new page starts filled with 0xFF, so its other bytes still read as erased.
    if (fresh) it->second.fill(0xFF);
    it->second[a - base] = data[i];
  }
}

Bytes FlashMemory::Read(std::uint32_t addr, std::uint32_t len) const {
  Bytes out;
  out.reserve(len);
  // The loop stops at the end of the address space, so a read there may return fewer than `len`
  // bytes.
  for (std::uint64_t a = addr; a < std::uint64_t{addr} + len && a <= 0xFFFFFFFFu; ++a) {
    auto it = pages.find(pageBase(a));
    out.push_back(it == pages.end() ? 0xFF : it->second[a - pageBase(a)]);
  }
  return out;
}

}  // namespace kelp::ampsim
