#pragma once

#include <cstdint>

#include "core/bytes.h"

namespace kelp::serial {

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR
// ("123456789" gives 0x31C3). Pure.
std::uint16_t Crc16Xmodem(ByteView data);

}  // namespace kelp::serial
