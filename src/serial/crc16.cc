/*
 * Computes CRC-16/XMODEM one byte at a time from a 256-entry table built at compile time.
 */
#include "serial/crc16.h"

#include <array>

namespace kelp::serial {
namespace {

constexpr std::array<std::uint16_t, 256> makeTable() {
  std::array<std::uint16_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    // Entry i is the register after byte i is shifted through eight MSB-first steps of polynomial
    // 0x1021.
    std::uint16_t c = static_cast<std::uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b)
      c = static_cast<std::uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    t[i] = c;
  }
  return t;
}

constexpr auto kTable = makeTable();

}  // namespace

std::uint16_t Crc16Xmodem(ByteView data) {
  std::uint16_t crc = 0;
  for (std::uint8_t b : data)
    crc = static_cast<std::uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ b) & 0xFF]);
  return crc;
}

}  // namespace kelp::serial
