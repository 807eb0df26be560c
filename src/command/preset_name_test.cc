#include "command/preset_name.h"

#include <gtest/gtest.h>

#include "core/console.h"
#include "platform/gb18030.h"

namespace kelp::command {
namespace {

class PresetName : public ::testing::Test {
 protected:
  void SetUp() override {
    // Wine, for one, has no GB18030 code page; Windows and the C library have.
    if (!platform::Utf8ToGb18030("中")) GTEST_SKIP() << "this system has no GB18030 converter";
  }
};

TEST_F(PresetName, StoredNameIsCutAtTwentyBytes) {
  // Eleven Chinese characters are 22 bytes; the first ten (20 bytes) are stored.
  Result<std::string> gb = PresetNameToDevice("一二三四五六七八九十百");
  ASSERT_TRUE(gb);
  EXPECT_EQ(*gb, *platform::Utf8ToGb18030("一二三四五六七八九十"));
  // An odd cut splits a character: "a" + ten characters is 21 bytes, cut inside the tenth.
  Result<std::string> odd = PresetNameToDevice("a一二三四五六七八九十");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->size(), 20u);
  EXPECT_FALSE(PresetNameToDevice("\xFF"));
}

TEST_F(PresetName, ReadBackDropsTheCharacterCutAtByteTwenty) {
  console::Capture cap;
  // "a" + ten characters: byte 20 is the first half of the tenth character.
  const std::string stored = *platform::Utf8ToGb18030("a一二三四五六七八九十");
  EXPECT_EQ(*PresetNameFromDevice(stored), "a一二三四五六七八九");
  EXPECT_EQ(*PresetNameFromDevice(*platform::Utf8ToGb18030("Bass")), "Bass");
  EXPECT_EQ(*PresetNameFromDevice(""), "");
  EXPECT_NE(cap.Text().find("\r\nname: Bass, len 4\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kelp::command
