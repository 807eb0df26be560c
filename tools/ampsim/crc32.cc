/*
 * Bitwise CRC-32 without a table: 0u - (crc & 1) selects the polynomial only when the low bit is
 * set.
 */
#include "crc32.h"

namespace kelp::ampsim {

std::uint32_t Crc32(ByteView data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace kelp::ampsim
