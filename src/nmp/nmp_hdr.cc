/*
 * Converts the 8-byte message header to and from bytes, with Len and Group stored low byte first,
 * and formats it for console lines.
 */
#include "nmp/nmp_hdr.h"

#include <fmt/format.h>

namespace kelp::nmp {

// Byte order: Op, Flags, Len low, Len high, Group low, Group high, Seq, Id.
kelp::Bytes NmpHdr::Bytes() const {
  return {Op,
          Flags,
          static_cast<std::uint8_t>(Len & 0xFF),
          static_cast<std::uint8_t>(Len >> 8),
          static_cast<std::uint8_t>(Group & 0xFF),
          static_cast<std::uint8_t>(Group >> 8),
          Seq,
          Id};
}

Result<NmpHdr> DecodeNmpHdr(ByteView data) {
  if (data.size() < kNmpHdrSize) {
    return Error(fmt::format("Newtmgr request buffer too small {} bytes", data.size()));
  }
  NmpHdr h;
  h.Op = data[0];
  h.Flags = data[1];
  // Bytes 0x2C 0x01 give 0x2C | 0x0100 = 300; only the first 8 bytes are read, and any bytes after
  // them are left to the caller.
  h.Len = static_cast<std::uint16_t>(data[2] | (data[3] << 8));
  h.Group = static_cast<std::uint16_t>(data[4] | (data[5] << 8));
  h.Seq = data[6];
  h.Id = data[7];
  return h;
}

std::string Describe(const NmpHdr& h) {
  return fmt::format("{{Op:{} Flags:{} Len:{} Group:{} Seq:{} Id:{}}}", h.Op, h.Flags, h.Len,
                     h.Group, h.Seq, h.Id);
}

}  // namespace kelp::nmp
