/*
 * Tests MemImage's joining, ordering and refusal rules with table cases, then a long series of
 * descending adjacent adds, then the Dump text.
 */
#include "hex/mem_image.h"

#include <gtest/gtest.h>

namespace kelp::hex {
namespace {

// One Add call and whether it is expected to succeed.
struct Add {
  std::uint32_t address;
  Bytes data;
  bool ok;
};

struct JoinCase {
  const char* name;
  std::vector<Add> adds;
  std::vector<Segment> want;
};

// Each case starts from an empty image. A refused add must leave the image as it was, so want
// lists only the accepted bytes.
TEST(MemImage, JoinsSortsAndRefusesOverlaps) {
  const JoinCase cases[] = {
      {"separate runs sorted", {{20, {3}, true}, {10, {1, 2}, true}}, {{10, {1, 2}}, {20, {3}}}},
      {"appended after", {{10, {1}, true}, {11, {2, 3}, true}}, {{10, {1, 2, 3}}}},
      {"prepended before", {{11, {2, 3}, true}, {10, {1}, true}}, {{10, {1, 2, 3}}}},
      {"bridges two", {{10, {1}, true}, {13, {4}, true}, {11, {2, 3}, true}}, {{10, {1, 2, 3, 4}}}},
      {"overlaps start", {{10, {1, 2}, true}, {9, {7, 7}, false}}, {{10, {1, 2}}}},
      {"overlaps end", {{10, {1, 2}, true}, {11, {7}, false}}, {{10, {1, 2}}}},
      {"covers a run", {{10, {1}, true}, {9, {7, 7, 7}, false}}, {{10, {1}}}},
      {"first write wins",
       {{2886, {2, 0xFF, 0xDD}, true}, {2886, {0, 0, 0}, false}},
       {{2886, {2, 0xFF, 0xDD}}}},
      {"empty add changes nothing", {{5, {}, true}}, {}},
      {"ends at the top of the address space",
       {{0xFFFFFFFE, {1, 2}, true}},
       {{0xFFFFFFFE, {1, 2}}}},
      {"passes the top of the address space", {{0xFFFFFFFF, {1, 2}, false}}, {}},
  };
  for (const JoinCase& c : cases) {
    MemImage img;
    for (const Add& a : c.adds) {
      auto r = img.Add(a.address, a.data);
      EXPECT_EQ(r.has_value(), a.ok) << c.name;
      // The add at 0xFFFFFFFF fails for passing the top of the address space, which has its own
      // message; only the other refusals must read as overlaps.
      if (!r && a.address != 0xFFFFFFFF) {
        EXPECT_EQ(r.error().msg, "data segments overlap") << c.name;
      }
    }
    EXPECT_EQ(img.Segments(), c.want) << c.name;
    EXPECT_EQ(img.Empty(), c.want.empty()) << c.name;
  }
}

// Adding from the top down puts each new run just before the last one, so each stays a separate
// map entry. Segments must still return one run of 80000 bytes at address 0.
TEST(MemImage, ManyDescendingAdjacentRunsJoinIntoOne) {
  MemImage img;
  constexpr std::uint32_t kRuns = 20000;
  // i-- > 0 runs i from 19999 down to 0 without the unsigned counter wrapping.
  for (std::uint32_t i = kRuns; i-- > 0;) {
    ASSERT_TRUE(img.Add(i * 4, Bytes{1, 2, 3, 4}));
  }
  auto segs = img.Segments();
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].Address, 0u);
  EXPECT_EQ(segs[0].Data.size(), kRuns * 4);
}

// Runs are added out of address order, so the test shows that Dump sorts by address and prints
// bytes in decimal.
TEST(MemImage, DumpsSegmentsInAddressOrder) {
  MemImage img;
  ASSERT_TRUE(img.Add(3111, Bytes{1, 0xFF, 0}));
  ASSERT_TRUE(img.Add(2886, Bytes{2, 0xFF, 0xDD}));
  EXPECT_EQ(img.Dump(), "[{Address:2886 Data:[2 255 221]} {Address:3111 Data:[1 255 0]}]");
  // An empty image prints only the brackets.
  EXPECT_EQ(MemImage().Dump(), "[]");
}

}  // namespace
}  // namespace kelp::hex
