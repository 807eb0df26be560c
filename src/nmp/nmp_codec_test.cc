/*
 * Checks the codec against exact wire bytes, exact error texts and full round trips. Encoding
 * tests build records through withHdr and compare the header and CBOR body bytes. Decoding tests
 * feed raw messages to decodeRsp under a console capture, showing that decoding writes nothing and
 * that notes come only from RspDecodeNotes. The round-trip test fills every field of every record,
 * then encodes, decodes and re-encodes, and compares both the bytes and the Describe output.
 */
#include "nmp/nmp_codec.h"

#include <gtest/gtest.h>

#include "core/console.h"

namespace kelp::nmp {
namespace {

// Records a failed encode as a test failure but still returns (empty bytes), so the calling test
// can go on and report its own mismatches.
Bytes encode(NmpMsg&& msg) {
  auto b = EncodeNmpPlain(msg);
  EXPECT_TRUE(b);
  return b ? *b : Bytes{};
}

// Gives the record the header its own table key implies, with Flags 0, Len 0 and the given Seq.
template <typename Rec>
Rec withHdr(Rec rec, std::uint8_t seq) {
  rec.SetHdr(NmpHdr{Rec::kOgi.Op, 0, 0, Rec::kOgi.Group, seq, Rec::kOgi.Id});
  return rec;
}

// The empty-field request encodes as a one-byte empty map, so Len is 1 and appears little-endian
// in header bytes 2 and 3 as 0x01 0x00.
TEST(NmpEncode, VersionReadRequest) {
  NmpMsg msg = withHdr(VersionReadReq{}, 0x5A).Msg();
  auto b = EncodeNmpPlain(msg);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (Bytes{0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x5A, 0x00, 0xA0}));
  EXPECT_EQ(msg.Hdr.Len, 1);
}

TEST(NmpEncode, TuneReadRequest) {
  TuneReadReq req = withHdr(TuneReadReq{}, 0x07);
  req.Address = 0;
  req.Len = 200;
  EXPECT_EQ(encode(req.Msg()),
            (Bytes{0x00, 0x00, 0x10, 0x00, 0x41, 0x00, 0x07, 0x01, 0xA2, 0x67, 0x61, 0x64,
                   0x64, 0x72, 0x65, 0x73, 0x73, 0x00, 0x63, 0x6C, 0x65, 0x6E, 0x18, 0xC8}));
}

// The body adds up to 300 bytes: map head 1, "address" with 0 is 9, "len" with 0 is 5, "op" with 0
// is 4, "data" key is 5, and 3 + 273 for the byte string. 300 = 0x012C, so header bytes 2 and 3
// are 0x2C 0x01, and Group 65 is 0x41 0x00.
TEST(NmpEncode, LengthIsLittleEndian) {
  TuneWriteReq req = withHdr(TuneWriteReq{}, 1);
  req.Data =
      Bytes(273, 0xAB);  // body: map head, 4 keys with small values, 3-byte string head, data
  const Bytes b = encode(req.Msg());
  ASSERT_EQ(b.size(), 8u + 300u);
  EXPECT_EQ(b[2], 0x2C);
  EXPECT_EQ(b[3], 0x01);
  EXPECT_EQ(b[4], 0x41);
  EXPECT_EQ(b[5], 0x00);
}

// An empty array and an absent array must differ only in the final byte: an empty byte string for
// the first, null for the second.
TEST(NmpEncode, ByteArraysAndIntegers) {
  LogShowReq empty = withHdr(LogShowReq{}, 0);
  empty.Data = Bytes{};
  LogShowReq absent = withHdr(LogShowReq{}, 0);
  const Bytes tail = {0x62, 'c', 'h', 0x00, 0x64, 'd', 'a', 't', 'a'};
  Bytes e = encode(empty.Msg());
  Bytes a = encode(absent.Msg());
  EXPECT_EQ(e.back(), 0x40);
  EXPECT_EQ(a.back(), 0xF6);
  // Everything just before that final byte (key "ch", its value 0, key "data") must be identical
  // in both.
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), e.end() - 1 - tail.size()));

  TuneModeWriteReq m = withHdr(TuneModeWriteReq{}, 0);
  // 23 still fits in the integer head byte, while 24 needs one extra byte; the expected body below
  // shows both shortest forms.
  m.Type = 23;
  m.Preset = 24;
  m.Name = std::string("\xC7\xB0\xD6\xC3", 4);  // GB18030, not UTF-8
  const Bytes wire = encode(m.Msg());
  const Bytes body(wire.begin() + 8, wire.end());
  EXPECT_EQ(body,
            (Bytes{0xA3, 0x64, 't',  'y',  'p', 'e', 0x17, 0x66, 'p',  'r',  'e',  's',  'e',
                   't',  0x18, 0x18, 0x64, 'n', 'a', 'm',  'e',  0x64, 0xC7, 0xB0, 0xD6, 0xC3}));
  // Byte 8 + 6 is the first value byte of the body, right after the map head and the five-byte
  // "type" key; -1 must become a one-byte negative integer.
  m.Type = -1;
  EXPECT_EQ(encode(m.Msg())[8 + 6], 0x20);
}

// Header Len 5 matches the five-byte body. The decoded record's header equals the received one
// field by field.
TEST(NmpDecode, TuneWriteResponse) {
  const Bytes wire = {0x03, 0x00, 0x05, 0x00, 0x41, 0x00, 0x07, 0x01, 0xA1, 0x62, 0x72, 0x63, 0x00};
  console::Capture cap;
  auto rsp = decodeRsp(wire);
  ASSERT_TRUE(rsp);
  ASSERT_TRUE(rsp->has_value());
  const auto* w = std::get_if<TuneWriteRsp>(&**rsp);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Rc, 0);
  EXPECT_EQ(w->Hdr(), (NmpHdr{3, 0, 5, 65, 7, 1}));
  EXPECT_EQ(cap.Text(), "");  // the codec prints nothing; the receiver writes the notes
  EXPECT_EQ(RspDecodeNotes(wire), "NMP op+group+id: 3, 65, 1 \r\n");
}

// Covers each failure point in order along the decode path: the header size check, the table
// lookup, field type mismatches, an integer out of range, a body that is not a map, and data that
// runs out mid-body or mid-value.
TEST(NmpDecode, Failures) {
  struct Case {
    const char* name;
    Bytes wire;
    std::string err;
  };
  const Case cases[] = {
      {"short header", {0x01, 0x00, 0x00}, "Newtmgr request buffer too small 3 bytes"},
      {"unknown id",
       {0x01, 0x00, 0x01, 0x00, 0x41, 0x00, 0x00, 0x09, 0xA0},
       "Unrecognized NMP op+group+id: 1, 65, 9"},
      {"text for int",
       {0x03, 0, 0, 0, 0x41, 0, 0, 1, 0xA1, 0x62, 'r', 'c', 0x61, '0'},
       "Invalid response: cbor: cannot unmarshal text string into field \"rc\" of type int64"},
      {"bytes for text",
       {0x01, 0, 0, 0, 0x01, 0, 0, 0, 0xA1, 0x63, 'v', 'e', 'r', 0x41, 'x'},
       "Invalid response: cbor: cannot unmarshal byte string into field \"ver\" of type string"},
      {"negative for uint",
       {0x01, 0, 0, 0, 0x41, 0, 0, 1, 0xA1, 0x63, 'm', 'a', 'x', 0x20},
       "Invalid response: cbor: cannot unmarshal negative integer into field \"max\" of type "
       "uint32"},
      {"overflow",
       {0x01, 0, 0, 0, 0x41, 0, 0, 1, 0xA1, 0x63, 'm', 'a', 'x', 0x1B, 0, 0, 0, 1, 0, 0, 0, 0},
       "Invalid response: cbor: cannot unmarshal positive integer 4294967296 into field \"max\" of "
       "type uint32 "
       "(overflows)"},
      {"not a map",
       {0x03, 0, 0, 0, 0x41, 0, 0, 1, 0x80},
       "Invalid response: cbor: cannot unmarshal array into Go value of type nmp.TuneWriteRsp"},
      {"empty body",
       {0x03, 0, 0, 0, 0x41, 0, 0, 1},
       "Invalid response: cbor: unexpected end of data"},
      {"truncated value",
       {0x01, 0, 0, 0, 0x01, 0, 0, 0, 0xA1, 0x63, 'v', 'e', 'r', 0x65, 'D', '4'},
       "Invalid response: cbor: unexpected end of data"},
  };
  console::Capture cap;
  for (const auto& c : cases) {
    auto rsp = decodeRsp(c.wire);
    ASSERT_FALSE(rsp) << c.name;
    EXPECT_EQ(rsp.error().Message(), c.err) << c.name;
  }
}

// Ops 0, 2, 4 and 255 are not response ops, so decodeRsp returns an empty optional rather than an
// error, and no notes are produced.
TEST(NmpDecode, RequestsAreNotResponses) {
  console::Capture cap;
  for (std::uint8_t op : {0, 2, 4, 255}) {
    const Bytes wire = {op, 0, 1, 0, 0x41, 0, 0, 1, 0xA0};
    auto rsp = decodeRsp(wire);
    ASSERT_TRUE(rsp);
    EXPECT_FALSE(rsp->has_value());
    EXPECT_EQ(RspDecodeNotes(wire), "");
  }
  // Two bytes cannot hold a header; the notes stay empty instead of reporting the failure.
  EXPECT_EQ(RspDecodeNotes(Bytes{0x03, 0x00}), "");  // no header, no notes
  EXPECT_EQ(cap.Text(), "");
}

TEST(NmpDecode, ToleratesUnknownKeysNullsAndTags) {
  // {"foo": [1, {"x": 1.0}], "rc": 2, "data": null, "max": tag(1, 3114), 7: "seven", "len": 200}
  const Bytes wire = {0x01, 0,    0,    0,    0x41, 0,    9,    1,    0xA6, 0x63, 'f',  'o',  'o',
                      0x82, 0x01, 0xA1, 0x61, 'x',  0xF9, 0x3C, 0x00, 0x62, 'r',  'c',  0x02, 0x64,
                      'd',  'a',  't',  'a',  0xF6, 0x63, 'm',  'a',  'x',  0xC1, 0x19, 0x0C, 0x2A,
                      0x07, 0x65, 's',  'e',  'v',  'e',  'n',  0x63, 'l',  'e',  'n',  0x18, 0xC8};
  console::Capture cap;
  auto rsp = decodeRsp(wire);
  ASSERT_TRUE(rsp) << rsp.error().Message();
  const auto& r = std::get<TuneReadRsp>(**rsp);
  EXPECT_EQ(r.Rc, 2);
  EXPECT_FALSE(r.Data.has_value());
  EXPECT_EQ(r.Max, 3114u);
  EXPECT_EQ(r.Len, 200u);
  // Seq comes from the header, which decoding copies onto the record.
  EXPECT_EQ(r.Hdr().Seq, 9);
}

TEST(NmpDecode, LogShowConstructorIsAnnounced) {
  const Bytes wire = {0x03, 0, 0, 0, 0x41, 0, 0, 0, 0xA0};
  auto rsp = decodeRsp(wire);
  ASSERT_TRUE(rsp);
  EXPECT_TRUE(std::holds_alternative<LogShowRsp>(**rsp));
  EXPECT_EQ(RspDecodeNotes(wire), "NMP op+group+id: 3, 65, 0 \r\nlogReadRspCtor\n");
}

// Every record survives encode -> decode -> encode byte for byte, in both directions,
// with values that exercise each field type.
TEST(NmpCodec, EveryRecordRoundTrips) {
  // k counts fields within one record, so each field gets distinct values. Unsigned values of
  // 70000 * k exceed 16 bits and force wider integer heads; signed values are negative, and
  // strings carry non-UTF-8 bytes.
  auto fill = [](auto& rec) {
    int k = 0;
    std::decay_t<decltype(rec)>::Fields(rec, [&](const char*, const char*, auto& f) {
      ++k;
      using T = std::decay_t<decltype(f)>;
      if constexpr (std::is_same_v<T, std::string>) {
        f = std::string("\xB2\xE2\xCA\xD4", 4) + std::to_string(k);
      } else if constexpr (std::is_same_v<T, OptBytes>) {
        f = Bytes{1, 2, static_cast<std::uint8_t>(k)};
      } else if constexpr (std::is_signed_v<T>) {
        f = static_cast<T>(-1000 * k);
      } else {
        f = static_cast<T>(70000u * k);
      }
    });
  };
  console::Capture cap;
  // Round trip through the tables: each request and response alternative in turn.
  auto roundTrip = [&](auto rec) {
    using Rec = decltype(rec);
    fill(rec);
    rec.SetHdr(NmpHdr{Rec::kOgi.Op, 0, 0, Rec::kOgi.Group, 0x33, Rec::kOgi.Id});
    NmpMsg msg = rec.Msg();
    const Bytes wire = EncodeNmpPlain(msg).value();
    Bytes again;
    std::string d1, d2;
    // Request records go through DecodeReq, response records through decodeRsp; membership in
    // NmpReq decides which.
    if constexpr (std::is_constructible_v<NmpReq, Rec>) {
      auto back = DecodeReq(wire);
      ASSERT_TRUE(back && back->has_value()) << Rec::kName;
      again = encode(Msg(**back));
      // EncodeNmpPlain set Len only in msg's header copy. The decoded record carries that Len from
      // the wire, so the original must match before the two descriptions can be equal.
      rec.hdr.Len = msg.Hdr.Len;
      d1 = Describe(NmpReq(rec));
      d2 = Describe(**back);
    } else {
      auto back = decodeRsp(wire);
      ASSERT_TRUE(back && back->has_value()) << Rec::kName;
      again = encode(Msg(**back));
      rec.hdr.Len = msg.Hdr.Len;
      d1 = Describe(NmpRsp(rec));
      d2 = Describe(**back);
    }
    EXPECT_EQ(again, wire) << Rec::kName;
    EXPECT_EQ(d1, d2) << Rec::kName;
  };
  // Expands to one roundTrip call for each of the first 16 alternatives of NmpReq and NmpRsp.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (roundTrip(std::variant_alternative_t<I, NmpReq>{}), ...);
    (roundTrip(std::variant_alternative_t<I, NmpRsp>{}), ...);
  }
  (std::make_index_sequence<16>());
}

// Unset fields still appear, with their zero values, in field order.
TEST(NmpCodec, DescribeLooksLikeGo) {
  TuneReadRsp r;
  r.SetHdr(NmpHdr{1, 0, 20, 65, 7, 1});
  r.Data = Bytes{1, 2};
  r.Max = 3114;
  EXPECT_EQ(
      Describe(NmpRsp(r)),
      "&{NmpBase:{hdr:{Op:1 Flags:0 Len:20 Group:65 Seq:7 Id:1}} Rc:0 Data:[1 2] Len:0 Max:3114}");
}

TEST(NmpCodec, FillGivesFreshSequenceNumbers) {
  VersionReadReq a, b;
  fillNmpReq(a);
  fillNmpReq(b, 0, 1, 0);
  EXPECT_EQ(a.Hdr().Op, 0);
  EXPECT_EQ(a.Hdr().Group, 1);
  // The cast keeps the comparison right when a's Seq is 255 and the next one wraps to 0.
  EXPECT_EQ(static_cast<std::uint8_t>(a.Hdr().Seq + 1), b.Hdr().Seq);
}

// Every prefix of a valid message decodes or fails cleanly (no out-of-bounds read).
TEST(NmpDecode, EveryPrefixIsSafe) {
  TuneReadRsp r;
  r.SetHdr(NmpHdr{1, 0, 0, 65, 1, 1});
  r.Data = Bytes(30, 7);
  const Bytes wire = encode(r.Msg());
  console::Capture cap;
  for (std::size_t n = 0; n <= wire.size(); ++n) {
    const Bytes prefix(wire.begin(), wire.begin() + n);
    auto rsp = decodeRsp(prefix);
    EXPECT_EQ(bool(rsp), n == wire.size()) << n;
  }
}

}  // namespace
}  // namespace kelp::nmp
