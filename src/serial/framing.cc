/*
 * Implements both directions of the line framing. EncodeFrame builds the length, message and CRC
 * frame, and FrameLines base64-encodes it and cuts it into marked lines. On receipt, LineSplitter
 * cuts bytes into lines. PacketAssembler turns marked lines into CRC-checked messages and unmarked
 * ones into console events. RxDecoder chains the two and reports overlong lines as errors.
 */
#include "serial/framing.h"

#include <fmt/format.h>

#include <algorithm>

#include "serial/base64.h"
#include "serial/crc16.h"

namespace kelp::serial {
namespace {

constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;

bool hasMarker(const Bytes& line, const std::array<std::uint8_t, 2>& m) {
  return line.size() >= 2 && line[0] == m[0] && line[1] == m[1];
}

RxEvent errorEvent(std::string msg) {
  return RxEvent{RxEvent::Kind::kError, {}, Error(std::move(msg)), {}};
}

}  // namespace

Result<Bytes> EncodeFrame(ByteView msg) {
  if (msg.size() > kMaxFrameMsg)
    return Error(fmt::format("message of {} bytes is too long to frame", msg.size()));
  // Counts the message plus its two CRC bytes; kMaxFrameMsg keeps this within 16 bits (65533 + 2 =
  // 65535).
  const auto len = static_cast<std::uint16_t>(msg.size() + 2);
  const std::uint16_t crc = Crc16Xmodem(msg);
  Bytes frame;
  frame.reserve(msg.size() + 4);
  frame.push_back(static_cast<std::uint8_t>(len & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(len >> 8));
  frame.insert(frame.end(), msg.begin(), msg.end());
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

Result<std::vector<std::string>> FrameLines(ByteView msg) {
  auto frame = EncodeFrame(msg);
  if (!frame) return frame.error();
  const std::string b64 = Base64Encode(*frame);
  std::vector<std::string> lines;
  // A 13-byte frame gives 20 base64 characters and so a single start line; each further 124
  // characters adds a continuation line.
  for (std::size_t off = 0; off < b64.size(); off += kMaxLineChars) {
    const auto& m = off == 0 ? kStartMarker : kContMarker;
    std::string line;
    line.reserve(kMaxLineChars + 3);
    line += static_cast<char>(m[0]);
    line += static_cast<char>(m[1]);
    line.append(b64, off, kMaxLineChars);
    line += '\n';
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<LineSplitter::Line> LineSplitter::Push(ByteView bytes) {
  std::vector<Line> out;
  for (std::uint8_t b : bytes) {
    if (b == kLF) {
      // The line feed ending a discarded line only clears the discard state; no line is emitted
      // for it.
      if (discarding_) {
        discarding_ = false;
        continue;
      }
      if (!buf_.empty() && buf_.back() == kCR) buf_.pop_back();
      out.push_back(Line{std::move(buf_), false});
      buf_.clear();
      continue;
    }
    if (discarding_) continue;
    // Checked before storing, so a line of exactly kMaxLineBytes still passes. The next byte that
    // is not a line feed drops the line, reports it once and frees the buffer.
    if (buf_.size() == kMaxLineBytes) {
      buf_.clear();
      buf_.shrink_to_fit();
      discarding_ = true;
      out.push_back(Line{{}, true});
      continue;
    }
    buf_.push_back(b);
  }
  return out;
}

void LineSplitter::Reset() {
  buf_.clear();
  discarding_ = false;
}

std::optional<RxEvent> PacketAssembler::AddLine(Bytes line) {
  // Leading carriage returns go, as long as something remains.
  std::size_t crs = 0;
  while (line.size() - crs > 1 && line[crs] == kCR) ++crs;
  line.erase(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(crs));

  const bool start = hasMarker(line, kStartMarker);
  if (!start && !hasMarker(line, kContMarker)) {
    // Blank lines, such as the empty one left by "\r\n\n", produce nothing.
    if (line.empty()) return std::nullopt;
    return RxEvent{RxEvent::Kind::kConsole, std::move(line), {}, {}};
  }

  const std::string_view b64(reinterpret_cast<const char*>(line.data()) + 2, line.size() - 2);
  auto decoded = Base64Decode(b64);
  // A decoding failure leaves any packet under reassembly untouched, so its later lines can still
  // complete it.
  if (!decoded) {
    return errorEvent(
        fmt::format("Couldn't decode base64 string: {}\nPacket hex dump:\n{}", b64, HexDump(line)));
  }
  ByteView data = *decoded;
  if (start) {
    // A start line too short for the length field is skipped, and the previous packet stays in
    // place.
    if (data.size() < 2) return std::nullopt;
    pkt_ = Packet{static_cast<std::uint16_t>(data[0] | (data[1] << 8)), {}};
    data = data.subspan(2);
  }
  // A continuation with no packet started is skipped.
  if (!pkt_) return std::nullopt;
  pkt_->buf.insert(pkt_->buf.end(), data.begin(), data.end());
  // expectedLen counts message plus CRC, so the packet is complete once that many bytes are held;
  // surplus bytes of the last line stay in buf.
  if (pkt_->buf.size() < pkt_->expectedLen) return std::nullopt;

  Bytes& buf = pkt_->buf;
  // Reachable only when the length field is 0 or 1.
  if (buf.size() < 2) {
    const std::size_t n = buf.size();
    pkt_.reset();
    return errorEvent(fmt::format("Packet too short for its CRC: {} bytes", n));
  }
  // The CRC is the last two bytes held, whatever the length field announced.
  const auto rxCrc = static_cast<std::uint16_t>(buf[buf.size() - 2] | (buf[buf.size() - 1] << 8));
  buf.resize(buf.size() - 2);
  if (Crc16Xmodem(buf) != rxCrc) {
    // The failed packet stays until the next start line replaces it.
    RxEvent ev = errorEvent("CRC error");
    ev.badCrc = rxCrc;
    return ev;
  }
  RxEvent ev{RxEvent::Kind::kPacket, std::move(buf), {}, {}};
  pkt_.reset();
  return ev;
}

std::vector<RxEvent> RxDecoder::Push(ByteView bytes) {
  std::vector<RxEvent> out;
  for (auto& line : lines_.Push(bytes)) {
    if (line.tooLong) {
      out.push_back(errorEvent(fmt::format("Line longer than {} bytes discarded", kMaxLineBytes)));
      continue;
    }
    if (auto ev = packets_.AddLine(std::move(line.text))) out.push_back(std::move(*ev));
  }
  return out;
}

}  // namespace kelp::serial
