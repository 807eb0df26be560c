/*
 * Checks the hex renderers against fixed text: the dump layout for empty, short, multi-line and
 * non-printable input, and lower-case HexString.
 */
#include "core/bytes.h"

#include <gtest/gtest.h>

namespace kelp {
namespace {

TEST(HexDump, CanonicalLayout) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"hello world\n",
       "00000000  68 65 6c 6c 6f 20 77 6f  72 6c 64 0a              |hello world.|\n"},
      {"Kelp-amp drives a DSP amplifier over USB.",
       "00000000  4b 65 6c 70 2d 61 6d 70  20 64 72 69 76 65 73 20  |Kelp-amp drives |\n"
       "00000010  61 20 44 53 50 20 61 6d  70 6c 69 66 69 65 72 20  |a DSP amplifier |\n"
       "00000020  6f 76 65 72 20 55 53 42  2e                       |over USB.|\n"},
      {std::string("\x00\x7f\x80\xff", 4),
       "00000000  00 7f 80 ff                                       |....|\n"},
  };
  // Empty input gives an empty dump with no header line; a 41-byte input ends in a nine-byte line
  // padded out to the bar, and bytes 0x00, 0x7f, 0x80 and 0xff show as dots.
  for (const auto& c : cases) EXPECT_EQ(HexDump(ToBytes(c.in)), c.want);
}

TEST(HexString, LowerCase) { EXPECT_EQ(HexString(Bytes{0x0A, 0xFF, 0x00}), "0aff00"); }

}  // namespace
}  // namespace kelp
