/*
 * Tests the CRC, base64 and framing code against known values and round trips. Framed lines are
 * joined into a wire image and fed to RxDecoder whole, byte by byte or in pieces. The tests check
 * which events come out and which lines are skipped. They also check that a half packet survives
 * bad lines and ResetLines, and that a new start line replaces it.
 */
#include "serial/framing.h"

#include <gtest/gtest.h>

#include "serial/base64.h"
#include "serial/crc16.h"

namespace kelp::serial {
namespace {

using Lines = std::vector<std::string>;

// A nine-byte message whose frame fits on one line; its CRC is 0x3ED5.
const Bytes kVersionReq = {0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x5A, 0x00, 0xA0};

Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes joined(const Lines& lines) {
  Bytes out;
  for (const auto& l : lines) out.insert(out.end(), l.begin(), l.end());
  return out;
}

// Byte i is i*7+3 wrapped to 8 bits, so each length has distinct, predictable content.
Bytes message(std::size_t n) {
  Bytes m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return m;
}

std::vector<RxEvent> feed(RxDecoder& d, const std::string& s) { return d.Push(toBytes(s)); }

TEST(Crc16, XmodemCheckValues) {
  EXPECT_EQ(Crc16Xmodem(toBytes("123456789")), 0x31C3);
  EXPECT_EQ(Crc16Xmodem(kVersionReq), 0x3ED5);
  EXPECT_EQ(Crc16Xmodem({}), 0x0000);
}

TEST(Base64, EncodesAndDecodesStrictly) {
  EXPECT_EQ(Base64Encode(toBytes("")), "");
  // One byte pads with "==", two with "="; 0xFB 0xFF exercises the '+' and '/' characters.
  EXPECT_EQ(Base64Encode(toBytes("f")), "Zg==");
  EXPECT_EQ(Base64Encode(toBytes("fo")), "Zm8=");
  EXPECT_EQ(Base64Encode(toBytes("foo")), "Zm9v");
  EXPECT_EQ(Base64Encode(Bytes{0xFB, 0xFF}), "+/8=");
  // Each accepted input must re-encode to itself once its line breaks are removed, which checks
  // decoding without a second table of results.
  for (const char* ok : {"", "Zg==", "Zm8=", "Zm9v", "Zm9v\r\nYmFy", "+/8="}) {
    auto d = Base64Decode(ok);
    ASSERT_TRUE(d) << ok;
    EXPECT_EQ(Base64Encode(*d), [&] {
      std::string s(ok);
      std::erase(s, '\r');
      std::erase(s, '\n');
      return s;
    }()) << ok;
  }
  // Covers an unpadded short group, an incomplete padded group, padding after one sextet, data
  // after padding, padding alone and characters outside the alphabet.
  for (const char* bad :
       {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9", "Zm-v", "Zg=a", "====", "Zm9v*"}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
}

TEST(FrameLines, VersionReadRequestIsOneLine) {
  auto frame = EncodeFrame(kVersionReq);
  ASSERT_TRUE(frame);
  // 0x0B 0x00 is 9 + 2 little-endian, then the message, then CRC 0x3ED5 stored as D5 3E.
  EXPECT_EQ(*frame,
            (Bytes{0x0B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x5A, 0x00, 0xA0, 0xD5, 0x3E}));
  EXPECT_EQ(FrameLines(kVersionReq).value(), Lines{"\x09\x06"
                                                   "CwAAAAEAAQBaAKDVPg==\n"});
}

TEST(FrameLines, NinetyByteMessageTakesTwoLines) {
  // 90 bytes frame to 94, which gives 128 base64 characters: 124 on the start line and 4 on the
  // continuation, each line with its marker and line feed.
  auto lines = FrameLines(message(90)).value();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 2u + 124u + 1u);
  EXPECT_EQ(lines[0].substr(0, 2), "\x09\x06");
  EXPECT_EQ(lines[1].size(), 2u + 4u + 1u);
  EXPECT_EQ(lines[1].substr(0, 2), "\x14\x04");
  EXPECT_EQ(lines[1].back(), '\n');
}

TEST(FrameLines, RefusesMessagesTheLengthCannotCount) {
  // 65533 is the largest size whose count plus 2 still fits the 16-bit length field.
  EXPECT_TRUE(FrameLines(Bytes(kMaxFrameMsg)));
  EXPECT_FALSE(FrameLines(Bytes(kMaxFrameMsg + 1)));
}

TEST(RxDecoder, RoundTripsAnyLengthWholeOrByteByByte) {
  // 89 is the last one-line size (a 93-byte frame, 124 characters) and 90 the first two-line one.
  // Byte-by-byte feeding checks that no state is lost between Push calls.
  for (std::size_t n : {0, 1, 9, 89, 90, 91, 92, 93, 200, 384, 1000}) {
    const Bytes msg = message(n);
    const Bytes wire = joined(FrameLines(msg).value());
    RxDecoder whole;
    auto evs = whole.Push(wire);
    ASSERT_EQ(evs.size(), 1u) << n;
    EXPECT_EQ(evs[0].kind, RxEvent::Kind::kPacket);
    EXPECT_EQ(evs[0].data, msg);

    RxDecoder bytewise;
    std::vector<RxEvent> got;
    for (std::uint8_t b : wire) {
      for (auto& e : bytewise.Push(ByteView(&b, 1))) got.push_back(std::move(e));
    }
    ASSERT_EQ(got.size(), 1u) << n;
    EXPECT_EQ(got[0].data, msg);
  }
}

TEST(RxDecoder, CarriageReturnsAroundLines) {
  RxDecoder d;
  // Carriage returns before the marker and the one before the line feed are dropped.
  auto evs = feed(d,
                  "\r\r\x09\x06"
                  "CwAAAAEAAQBaAKDVPg==\r\n");
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].data, kVersionReq);
  EXPECT_TRUE(feed(d, "\r\n\n").empty());
}

TEST(RxDecoder, StartLineReplacesHalfPacket) {
  const Lines two = FrameLines(message(150)).value();
  RxDecoder d;
  // The first of two lines completes nothing; the whole start line fed next replaces that half
  // packet.
  EXPECT_TRUE(d.Push(toBytes(two[0])).empty());
  auto evs = feed(d,
                  "\x09\x06"
                  "CwAAAAEAAQBaAKDVPg==\n");
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].data, kVersionReq);
  // The late continuation finds no packet and is skipped.
  EXPECT_TRUE(d.Push(toBytes(two[1])).empty());
}

TEST(RxDecoder, SkipsWhatCannotStartOrContinue) {
  RxDecoder d;
  EXPECT_TRUE(feed(d,
                   "\x09\x06"
                   "AA==\n")
                  .empty());  // start line with one byte
  EXPECT_TRUE(feed(d,
                   "\x14\x04"
                   "CwAAAA==\n")
                  .empty());                                         // continuation without start
  EXPECT_EQ(feed(d, "\x09\n").at(0).kind, RxEvent::Kind::kConsole);  // too short for a marker
}

TEST(RxDecoder, Errors) {
  struct Case {
    const char* name;
    std::string wire;
    std::string err;
  };
  // The version request with its CRC bytes swapped (big-endian).
  const Bytes swapped = {0x0B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01,
                         0x00, 0x5A, 0x00, 0xA0, 0x3E, 0xD5};
  // Each case goes to a fresh decoder and must give exactly one error with exactly this text; the
  // hex dump includes the marker bytes.
  const Case cases[] = {
      {"crc big-endian", "\x09\x06" + Base64Encode(swapped) + "\n", "CRC error"},
      {"length 0", "\x09\x06" + Base64Encode(Bytes{0, 0}) + "\n",
       "Packet too short for its CRC: 0 bytes"},
      {"length 1", "\x09\x06" + Base64Encode(Bytes{1, 0, 7}) + "\n",
       "Packet too short for its CRC: 1 bytes"},
      {"bad base64", "\x09\x06*bad\n",
       "Couldn't decode base64 string: *bad\nPacket hex dump:\n"
       "00000000  09 06 2a 62 61 64                                 |..*bad|\n"},
  };
  for (const auto& c : cases) {
    RxDecoder d;
    auto evs = feed(d, c.wire);
    ASSERT_EQ(evs.size(), 1u) << c.name;
    EXPECT_EQ(evs[0].kind, RxEvent::Kind::kError) << c.name;
    EXPECT_EQ(evs[0].error.Message(), c.err) << c.name;
  }
  RxDecoder d;
  auto evs = feed(d, "\x09\x06" + Base64Encode(swapped) + "\n");
  // The received CRC is reported as read, little-endian from the swapped bytes: 0xD53E.
  ASSERT_EQ(evs[0].badCrc, 0xD53E);
}

TEST(RxDecoder, BadBase64KeepsHalfPacket) {
  const Lines two = FrameLines(message(150)).value();
  RxDecoder d;
  EXPECT_TRUE(d.Push(toBytes(two[0])).empty());
  // A continuation that fails to decode gives an error but keeps the packet, so the real
  // continuation still completes it.
  EXPECT_EQ(feed(d, "\x14\x04!!\n").at(0).kind, RxEvent::Kind::kError);
  auto evs = d.Push(toBytes(two[1]));
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].data, message(150));
}

TEST(RxDecoder, UnmarkedLinesAreConsoleLines) {
  RxDecoder d;
  auto evs = feed(d,
                  "dsp> version\r\nD4460\n\x09\x06"
                  "CwAAAAEAAQBaAKDVPg==\n");
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[0].kind, RxEvent::Kind::kConsole);
  EXPECT_EQ(evs[0].data, toBytes("dsp> version"));
  EXPECT_EQ(evs[1].data, toBytes("D4460"));
  EXPECT_EQ(evs[2].kind, RxEvent::Kind::kPacket);
}

TEST(RxDecoder, OverlongLineIsDroppedAndReadingGoesOn) {
  RxDecoder d;
  // kMaxLineBytes + 10 bytes with no line feed give one error at the overflow; the rest is
  // skipped.
  auto evs = d.Push(Bytes(kMaxLineBytes + 10, 'A'));
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].kind, RxEvent::Kind::kError);
  // The line feed after "more of the same" ends the discarded line, and reading resumes with the
  // packet.
  evs = feed(d,
             "more of the same\n\x09\x06"
             "CwAAAAEAAQBaAKDVPg==\n");
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].data, kVersionReq);

  // Exactly kMaxLineBytes before the line feed is still accepted, as a console line.
  RxDecoder exact;
  Bytes line(kMaxLineBytes, 'x');
  line.push_back('\n');
  evs = exact.Push(line);
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].kind, RxEvent::Kind::kConsole);
}

TEST(RxDecoder, ResetLinesKeepsHalfPacket) {
  const Lines two = FrameLines(message(150)).value();
  RxDecoder d;
  EXPECT_TRUE(d.Push(toBytes(two[0])).empty());
  EXPECT_TRUE(feed(d, "\x14\x04half a li").empty());
  // Drops the half line; otherwise it would be joined to two[1] and fail to decode.
  d.ResetLines();
  auto evs = d.Push(toBytes(two[1]));
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].data, message(150));
}

}  // namespace
}  // namespace kelp::serial
