/*
 * Checks UTF-8 one scalar at a time, by lead-byte range, continuation bytes and decoded value.
 * DropInvalidScalars walks the text with this check, skips one byte per invalid start, and leaves
 * out any encoded U+FFFD.
 */
#include "core/utf8.h"

#include <cstdint>
#include <string>

namespace kelp {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::size_t Utf8ScalarLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t c = b(0);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  // Lead bytes 0xC0 and 0xC1 are excluded, since they could only begin overlong two-byte forms.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Smallest value for each length n. For example, E0 80 80 decodes to 0, which is below 0x800, so
  // it is rejected as overlong.
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::string DropInvalidScalars(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const std::size_t n = Utf8ScalarLength(utf8);
    if (n == 0) {
      utf8.remove_prefix(1);
      continue;
    }
    if (utf8.substr(0, n) != kReplacement) out.append(utf8.substr(0, n));
    utf8.remove_prefix(n);
  }
  return out;
}

}  // namespace kelp
