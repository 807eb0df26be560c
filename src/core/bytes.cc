/*
 * Renders bytes as text: HexDump builds one line per 16 bytes with an offset, hex pairs and a
 * character column, and HexString gives unbroken pairs; both look up each nibble in kHexDigits.
 */
#include "core/bytes.h"

namespace kelp {

std::string HexDump(ByteView data) {
  std::string out;
  for (std::size_t off = 0; off < data.size(); off += 16) {
    char head[11];
    // Takes the offset's nibbles from the most significant down, shifting by 28 for i=0 and by 0
    // for i=7, so offset 0x20 prints as 00000020.
    for (int i = 0; i < 8; ++i) head[i] = kHexDigits[(off >> (28 - 4 * i)) & 0xF];
    out.append(head, 8);
    out += "  ";
    std::string text;
    for (std::size_t i = 0; i < 16; ++i) {
      if (off + i < data.size()) {
        std::uint8_t b = data[off + i];
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0xF];
        out += ' ';
        text += (b >= 0x20 && b <= 0x7E) ? static_cast<char>(b) : '.';
      } else {
        // Pads a short last line with three blanks per missing byte, so that the character column
        // lines up.
        out += "   ";
      }
      if (i == 7) out += ' ';
    }
    out += " |" + text + "|\n";
  }
  return out;
}

std::string HexString(ByteView data) {
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t b : data) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  }
  return out;
}

}  // namespace kelp
