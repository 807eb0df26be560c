#pragma once

// The 8-byte header in front of every management message. Plain value type.

#include <compare>
#include <cstdint>
#include <string>

#include "core/bytes.h"
#include "core/result.h"

namespace kelp::nmp {

inline constexpr std::uint8_t kNmpOpRead = 0;
inline constexpr std::uint8_t kNmpOpReadRsp = 1;
inline constexpr std::uint8_t kNmpOpWrite = 2;
inline constexpr std::uint8_t kNmpOpWriteRsp = 3;

inline constexpr std::uint16_t kNmpGroupDefault = 1;  // device information
inline constexpr std::uint16_t kNmpGroupImage = 2;    // firmware image
inline constexpr std::uint16_t kNmpGroupTune = 65;    // tuning

inline constexpr std::size_t kNmpHdrSize = 8;

// Op, Flags, Len, Group, Seq, Id; Len and Group travel little-endian.
struct NmpHdr {
  std::uint8_t Op = 0;
  std::uint8_t Flags = 0;
  std::uint16_t Len = 0;
  std::uint16_t Group = 0;
  std::uint8_t Seq = 0;
  std::uint8_t Id = 0;

  kelp::Bytes Bytes() const;
  bool operator==(const NmpHdr&) const = default;
};

// Reads a header from the first 8 bytes; "Newtmgr request buffer too small <n> bytes" if
// shorter.
Result<NmpHdr> DecodeNmpHdr(ByteView data);

// The key of the message tables: operation, group, command.
struct Ogi {
  std::uint8_t Op = 0;
  std::uint16_t Group = 0;
  std::uint8_t Id = 0;
  auto operator<=>(const Ogi&) const = default;
};

inline Ogi OgiOf(const NmpHdr& h) { return Ogi{h.Op, h.Group, h.Id}; }

// The header as console lines show it: "{Op:0 Flags:0 Len:1 Group:1 Seq:90 Id:0}".
std::string Describe(const NmpHdr& h);

}  // namespace kelp::nmp
