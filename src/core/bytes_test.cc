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
      {"Go is an open source programming language.",
       "00000000  47 6f 20 69 73 20 61 6e  20 6f 70 65 6e 20 73 6f  |Go is an open so|\n"
       "00000010  75 72 63 65 20 70 72 6f  67 72 61 6d 6d 69 6e 67  |urce programming|\n"
       "00000020  20 6c 61 6e 67 75 61 67  65 2e                    | language.|\n"},
      {std::string("\x00\x7f\x80\xff", 4),
       "00000000  00 7f 80 ff                                       |....|\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexDump(ToBytes(c.in)), c.want);
}

TEST(HexString, LowerCase) { EXPECT_EQ(HexString(Bytes{0x0A, 0xFF, 0x00}), "0aff00"); }

}  // namespace
}  // namespace kelp
