#include "nmp/cbor.h"

#include <gtest/gtest.h>

namespace kelp::nmp {
namespace {

TEST(CborWriter, IntegersTakeTheShortestForm) {
  struct Case {
    std::int64_t v;
    Bytes want;
  };
  const Case cases[] = {
      {0, {0x00}},
      {23, {0x17}},
      {24, {0x18, 0x18}},
      {255, {0x18, 0xFF}},
      {256, {0x19, 0x01, 0x00}},
      {65535, {0x19, 0xFF, 0xFF}},
      {65536, {0x1A, 0x00, 0x01, 0x00, 0x00}},
      {4294967295LL, {0x1A, 0xFF, 0xFF, 0xFF, 0xFF}},
      {4294967296LL, {0x1B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
      {-1, {0x20}},
      {-24, {0x37}},
      {-25, {0x38, 0x18}},
      {-257, {0x39, 0x01, 0x00}},
      {INT64_MIN, {0x3B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    CborWriter w;
    w.Int(c.v);
    EXPECT_EQ(w.Out(), c.want) << c.v;
  }
}

TEST(CborWriter, StringsAndNull) {
  CborWriter w;
  w.Text("rc");
  w.ByteString(Bytes{});
  w.Null();
  w.Text(std::string("\xC7\xB0", 2));  // not UTF-8: written as held
  EXPECT_EQ(w.Out(), (Bytes{0x62, 'r', 'c', 0x40, 0xF6, 0x62, 0xC7, 0xB0}));
}

TEST(CborReader, SkipsEveryKindOfItem) {
  const Bytes items = {
      0x1B, 0,    0,    0,    0,   0,    0,    0, 1,     // 8-byte integer
      0x5F, 0x41, 0xAA, 0x42, 1,   2,    0xFF,           // indefinite byte string
      0x9F, 0x01, 0xA1, 0x61, 'k', 0xF5, 0xFF,           // indefinite array holding a map
      0xC1, 0xFB, 0,    0,    0,   0,    0,    0, 0, 0,  // tag over a double
      0xF9, 0x3C, 0x00,                                  // half float
  };
  CborReader r(items);
  int n = 0;
  while (!r.AtEnd()) {
    ASSERT_TRUE(r.Skip()) << "item " << n;
    ++n;
  }
  EXPECT_EQ(n, 5);
}

TEST(CborReader, RejectsTruncatedAndHostileInput) {
  const Bytes cases[] = {
      {0x19, 0x01},                                            // integer cut short
      {0x65, 'a', 'b'},                                        // text longer than the input
      {0x5B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // absurd length
      {0x9B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // absurd count
      {0x5F, 0x61, 'a', 0xFF},                                 // text chunk in a byte string
      {0x9F, 0x01},                                            // indefinite array without break
      {0x1C},                                                  // reserved additional information
      {0x3F},                                                  // indefinite integer
  };
  for (const auto& c : cases) {
    CborReader r(c);
    EXPECT_FALSE(r.Skip()) << HexString(c);
  }
}

TEST(CborReader, BoundsNesting) {
  Bytes deep(100, 0x81);  // arrays of one element, 100 deep
  deep.push_back(0x00);
  CborReader r(deep);
  auto res = r.Skip();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "cbor: exceeded maximum nesting level");
}

}  // namespace
}  // namespace kelp::nmp
