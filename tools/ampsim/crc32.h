#pragma once

#include <cstdint>

#include "core/bytes.h"

namespace kelp::ampsim {

// CRC-32 (IEEE 802.3, reflected, init and final XOR 0xFFFFFFFF): the checksum the
// simulated amplifier reports for its stored presets.
std::uint32_t Crc32(ByteView data);

}  // namespace kelp::ampsim
