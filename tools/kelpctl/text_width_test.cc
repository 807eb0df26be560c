#include "text_width.h"

#include <gtest/gtest.h>

namespace kelp::kelpctl {
namespace {

TEST(TextWidth, ChineseTakesTwoColumns) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},          {"Default", 7},  {"会议室", 6},
      {"会议室 A", 8},  {"ｆｕｌｌ", 8},  // full-width forms
      {"e\xCC\x81", 1},                   // e and a combining acute accent
      {"\xFF\xFE", 2},                    // malformed bytes count one each
      {"\xE4\xBC", 2},                    // a character cut short
  };
  for (const auto& [text, width] : cases) EXPECT_EQ(DisplayWidth(text), width) << text;
  EXPECT_EQ(PadToWidth("会议室", 8), "会议室  ");
  EXPECT_EQ(PadToWidth("Default", 4), "Default");
}

}  // namespace
}  // namespace kelp::kelpctl
