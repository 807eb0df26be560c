#include "packet_framer.h"

#include <algorithm>
#include <string>

#include "serial/base64.h"
#include "serial/framing.h"

namespace kelp::ampsim {

namespace {

Bytes join(const std::vector<std::string>& lines) {
  Bytes out;
  for (const std::string& l : lines) out.insert(out.end(), l.begin(), l.end());
  return out;
}

// The framing codec frames only correct packets, so a corrupted frame is armoured and
// cut into lines here, the same way.
Bytes linesOfFrame(ByteView frame) {
  const std::string text = serial::Base64Encode(frame);
  Bytes out;
  for (std::size_t off = 0; off < text.size(); off += serial::kMaxLineChars) {
    const auto& marker = off == 0 ? serial::kStartMarker : serial::kContMarker;
    out.insert(out.end(), marker.begin(), marker.end());
    const std::size_t n = std::min(serial::kMaxLineChars, text.size() - off);
    out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(off),
               text.begin() + static_cast<std::ptrdiff_t>(off + n));
    out.push_back('\n');
  }
  return out;
}

}  // namespace

Bytes FramePacket(ByteView msg, bool corruptCrc) {
  if (!corruptCrc) {
    auto lines = serial::FrameLines(msg);
    return lines ? join(*lines) : Bytes{};
  }
  auto frame = serial::EncodeFrame(msg);
  if (!frame) return {};
  frame->back() ^= 0xFF;  // high byte of the little-endian CRC
  return linesOfFrame(*frame);
}

}  // namespace kelp::ampsim
