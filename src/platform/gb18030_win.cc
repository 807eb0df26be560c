#include <windows.h>

#include <cstdint>

#include "core/utf8.h"
#include "platform/gb18030.h"
#include "platform/win_error.h"

namespace kelp::platform {
namespace {

constexpr UINT kGb18030 = 54936;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

Error unavailable() {
  return Error("GB18030 converter unavailable: code page 54936 is not installed");
}

// Length of the GB18030 sequence that starts `s` by its byte ranges alone (1, 2 or
// 4), 0 when the first byte starts none, or -1 when the input ends inside one.
int sequenceLength(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  if (b(0) < 0x80) return 1;
  if (b(0) == 0x80 || b(0) == 0xFF) return 0;
  if (s.size() < 2) return -1;
  if ((b(1) >= 0x40 && b(1) <= 0x7E) || (b(1) >= 0x80 && b(1) <= 0xFE)) return 2;
  if (b(1) < 0x30 || b(1) > 0x39) return 0;
  if (s.size() < 4) return s.size() == 3 && (b(2) < 0x81 || b(2) > 0xFE) ? 0 : -1;
  if (b(2) < 0x81 || b(2) > 0xFE || b(3) < 0x30 || b(3) > 0x39) return 0;
  return 4;
}

}  // namespace

Result<std::string> Utf8ToGb18030(std::string_view utf8) {
  for (std::size_t at = 0; at < utf8.size();) {
    const std::size_t n = Utf8ScalarLength(utf8.substr(at));
    if (n == 0) return Error("text is not valid UTF-8 at byte " + std::to_string(at));
    at += n;
  }
  if (utf8.empty()) return std::string();
  if (!::IsValidCodePage(kGb18030)) return unavailable();
  const std::wstring wide = detail::Widen(utf8);
  const int n = ::WideCharToMultiByte(kGb18030, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  if (n <= 0) return detail::WinError("WideCharToMultiByte", "GB18030");
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(kGb18030, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

// Decodes sequence by sequence so that bad input is replaced exactly as on every other
// system: a byte that starts no valid sequence becomes U+FFFD and decoding goes on with
// the next byte; a sequence cut off by the end becomes one U+FFFD.
Result<std::string> Gb18030ToUtf8(std::string_view gb) {
  if (!gb.empty() && !::IsValidCodePage(kGb18030)) return unavailable();
  std::string out;
  out.reserve(gb.size() * 3 / 2);
  while (!gb.empty()) {
    const int n = sequenceLength(gb);
    if (n < 0) {
      out += kReplacement;
      break;
    }
    if (n == 1) {
      out.push_back(gb[0]);
      gb.remove_prefix(1);
      continue;
    }
    wchar_t wide[2];
    const int w =
        n == 0 ? 0 : ::MultiByteToWideChar(kGb18030, MB_ERR_INVALID_CHARS, gb.data(), n, wide, 2);
    if (w <= 0) {
      out += kReplacement;
      gb.remove_prefix(1);
      continue;
    }
    out += detail::Narrow(std::wstring_view(wide, static_cast<std::size_t>(w)));
    gb.remove_prefix(static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace kelp::platform
