#include "platform/gb18030.h"

#include <gtest/gtest.h>

namespace kelp::platform {
namespace {

// "中文" in GB18030: D6 D0 CE C4.
const std::string kZhongWen = "\xD6\xD0\xCE\xC4";

// Every POSIX C library and every Windows has a GB18030 converter; Wine (8.0) lacks
// code page 54936, and there these cases have nothing to run against.
class Gb18030 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Utf8ToGb18030("中")) GTEST_SKIP() << "this system has no GB18030 converter";
  }
};

TEST_F(Gb18030, RoundTripsText) {
  const std::string texts[] = {"", "preset 2", "中文", "低音增强 Bass", "😀", "€"};
  for (const std::string& t : texts) {
    Result<std::string> gb = Utf8ToGb18030(t);
    ASSERT_TRUE(gb) << t;
    Result<std::string> back = Gb18030ToUtf8(*gb);
    ASSERT_TRUE(back) << t;
    EXPECT_EQ(*back, t);
  }
  EXPECT_EQ(*Utf8ToGb18030("中文"), kZhongWen);
}

TEST_F(Gb18030, EncodeRefusesInvalidUtf8) {
  EXPECT_FALSE(Utf8ToGb18030("ab\xFF"));
  EXPECT_FALSE(Utf8ToGb18030("\xED\xA0\x80"));  // a surrogate
}

TEST_F(Gb18030, DecodeReplacesBadAndCutSequences) {
  EXPECT_EQ(*Gb18030ToUtf8("\xD6\xD0\xCE"), "中\xEF\xBF\xBD");  // cut at the end
  EXPECT_EQ(*Gb18030ToUtf8("a\xFF"
                           "b"),
            "a\xEF\xBF\xBD"
            "b");                                         // a byte that starts nothing
  EXPECT_EQ(*Gb18030ToUtf8("\x81\x30"), "\xEF\xBF\xBD");  // four-byte form cut short
}

}  // namespace
}  // namespace kelp::platform
