/*
 * Estimates how many terminal columns UTF-8 text takes. Next decodes one code point at a time, In
 * tests it against a range table, and DisplayWidth counts 0 for code points in kZero, 2 for those
 * in kWide, and 1 for all others. PadToWidth adds trailing spaces up to a column count.
 */
#include "text_width.h"

namespace kelp::kelpctl {
namespace {

struct Span {
  char32_t from, to;
};

constexpr Span kWide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};
constexpr Span kZero[] = {{0x0300, 0x036F}, {0x200B, 0x200F}, {0xFE00, 0xFE0F}};

bool In(const auto& spans, char32_t c) {
  for (const auto& s : spans) {
    if (c >= s.from && c <= s.to) return true;
  }
  return false;
}

// Decodes one character at `i`; advances `i`. Malformed input gives one byte as U+FFFD.
char32_t Next(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The length comes from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3,
  // 11110xxx 4, and anything else 0. Example: 0xE4 >> 4 is 14, which gives 3.
  const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // 0x7F >> len keeps the lead byte's payload bits; for len 3 the mask is 0x0F.
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb >> 6) != 2) {
      // Only the lead byte is consumed, so the following byte is decoded again on the next call.
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  i += len;
  return c;
}

}  // namespace

std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t w = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t c = Next(utf8, i);
    w += In(kZero, c) ? 0 : In(kWide, c) ? 2 : 1;
  }
  return w;
}

std::string PadToWidth(std::string_view utf8, std::size_t columns) {
  const std::size_t w = DisplayWidth(utf8);
  // Text that is already as wide as columns, or wider, is returned unchanged and is never cut.
  return std::string(utf8) + std::string(w < columns ? columns - w : 0, ' ');
}

}  // namespace kelp::kelpctl
