#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "command/device.h"
#include "core/bytes.h"
#include "core/result.h"

// Whole-EQ transfer between clients and the amplifier's tuning memory: the EQ write (JSON
// document encoded into an EQ image and written in pieces) and the preset call (the image
// read back and decoded). Stateless; thread-safe.
namespace kelp::command {

// Most data bytes of one Tune Write.
inline constexpr std::size_t kTunePiece = 200;

// Piece position codes of a Tune Write.
inline constexpr std::int32_t kPieceMiddle = 0;  // first or middle piece of a long segment
inline constexpr std::int32_t kPieceWhole = 1;   // a segment of at most 200 bytes
inline constexpr std::int32_t kPieceLast = 2;    // last piece of a long segment

// Write code 1: encodes the EQ JSON document and writes each segment of the image. A failed
// segment does not stop the later ones; always succeeds.
Result<void> AmpTuneEQWrite(Device& dev, ByteView json);

// Writes one segment in pieces of at most 200 bytes; stops at and reports the first failed
// exchange. The device's result code is not examined.
Result<void> AmpTuneEQMultiWrite(Device& dev, std::uint32_t address, ByteView data);

// Read code 1: reads the current EQ image and returns its decoded JSON document.
Result<std::string> AmpTuneCallPreset(Device& dev);

}  // namespace kelp::command
