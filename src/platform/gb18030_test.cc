#include "platform/gb18030.h"

#include <gtest/gtest.h>

namespace kelp::platform {
namespace {

// "中文" in GB18030: D6 D0 CE C4.
const std::string kZhongWen = "\xD6\xD0\xCE\xC4";

TEST(Gb18030, RoundTripsText) {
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

TEST(Gb18030, EncodeRefusesInvalidUtf8) {
  EXPECT_FALSE(Utf8ToGb18030("ab\xFF"));
  EXPECT_FALSE(Utf8ToGb18030("\xED\xA0\x80"));  // a surrogate
}

TEST(Gb18030, DecodeReplacesBadAndCutSequences) {
  EXPECT_EQ(*Gb18030ToUtf8("\xD6\xD0\xCE"), "中\xEF\xBF\xBD");  // cut at the end
  EXPECT_EQ(*Gb18030ToUtf8("a\xFF"
                           "b"),
            "a\xEF\xBF\xBD"
            "b");                                         // a byte that starts nothing
  EXPECT_EQ(*Gb18030ToUtf8("\x81\x30"), "\xEF\xBF\xBD");  // four-byte form cut short
}

}  // namespace
}  // namespace kelp::platform
