#pragma once

// Line framing of management messages on the serial link, both directions, as a pure codec.
//
// Wire format of one message: frame = [len = msg.size() + 2, u16 LE][msg][CRC-16/XMODEM
// of msg, u16 LE]; the frame is base64-encoded and cut into pieces of at most 124
// characters; each piece goes out as one line: a 2-byte marker (0x09 0x06 on the first
// line, 0x14 0x04 on every further line), the piece, and "\n".
//
// How to use:
//   Sending:   auto lines = FrameLines(msg);         // write each line; pause kLinePause
//                                                    // between the lines of one message
//   Receiving: RxDecoder dec;                        // one per reading side
//              for (RxEvent& ev : dec.Push(bytesFromPort)) {
//                switch (ev.kind) {
//                  case RxEvent::Kind::kPacket:  ...ev.data is one verified message
//                  case RxEvent::Kind::kConsole: ...ev.data is a line without marker
//                  case RxEvent::Kind::kError:   ...ev.error (bad base64, "CRC error", ...)
//                }
//              }
//              dec.ResetLines();                     // drop a half line (port reopened);
//                                                    // a half packet is kept
// Not thread-safe: one decoder belongs to one reader.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"
#include "core/result.h"

namespace kelp::serial {

inline constexpr std::size_t kMaxLineChars = 124;    // base64 characters per line
inline constexpr std::size_t kMaxLineBytes = 65535;  // received line before its line feed
inline constexpr std::size_t kMaxFrameMsg = 65533;   // the length field counts msg + 2
inline constexpr std::array<std::uint8_t, 2> kStartMarker{0x09, 0x06};
inline constexpr std::array<std::uint8_t, 2> kContMarker{0x14, 0x04};
inline constexpr std::chrono::milliseconds kLinePause{20};

// [len LE][msg][crc LE]; fails for a message longer than kMaxFrameMsg.
Result<Bytes> EncodeFrame(ByteView msg);

// The lines of one message, each with its marker and trailing "\n".
Result<std::vector<std::string>> FrameLines(ByteView msg);

// Splits a byte stream into lines: the line feed is removed, and so is one carriage
// return right before it. A line longer than kMaxLineBytes is reported once and
// discarded up to its line feed; reading goes on with the next line.
class LineSplitter {
 public:
  struct Line {
    Bytes text;
    bool tooLong = false;  // text is empty; the line was discarded
  };
  std::vector<Line> Push(ByteView bytes);
  void Reset();

 private:
  Bytes buf_;
  bool discarding_ = false;
};

// One outcome of the receive path.
struct RxEvent {
  enum class Kind { kPacket, kConsole, kError };
  Kind kind;
  Bytes data;                           // kPacket: the message; kConsole: the line
  Error error;                          // kError
  std::optional<std::uint16_t> badCrc;  // kError from a CRC mismatch: the CRC received
};

// Reassembles framed lines into verified messages.
class PacketAssembler {
 public:
  // One received line (line feed already removed). Returns nothing for a line that was
  // skipped or only added to a packet under reassembly.
  std::optional<RxEvent> AddLine(Bytes line);

  bool HasPartial() const { return pkt_.has_value(); }

 private:
  struct Packet {
    std::uint16_t expectedLen;
    Bytes buf;
  };
  std::optional<Packet> pkt_;
};

// LineSplitter followed by PacketAssembler.
class RxDecoder {
 public:
  std::vector<RxEvent> Push(ByteView bytes);
  // A fresh line reader; the packet under reassembly survives.
  void ResetLines() { lines_.Reset(); }

 private:
  LineSplitter lines_;
  PacketAssembler packets_;
};

}  // namespace kelp::serial
