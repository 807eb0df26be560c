/*
 * Converts between UTF-8 and GB18030 through a code index: each GB18030 code of one, two or four
 * bytes maps to one integer. lookup turns an index into a scalar value through DecodeRuns, or a
 * scalar value into an index through EncodeRuns. Encoding reads one UTF-8 scalar at a time, looks
 * up its index and writes the bytes with appendCode. Decoding parses one code at a time with
 * decodeOne and writes its UTF-8 with appendUtf8.
 */
#include "platform/gb18030.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/utf8.h"
#include "platform/gb18030_tables.h"

namespace kelp::platform {
namespace {

using gb18030::Run;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::uint32_t kTwoByteBase = 256;
// Trail values 0x40..0xFE, 191 per lead byte; 0x7F is counted here although decodeOne refuses it
// as a trail.
constexpr std::uint32_t kTrails = 0xFE - 0x40 + 1;
// 256 + 126 lead bytes * 191 trails = 24322, the first four-byte index.
constexpr std::uint32_t kFourByteBase = kTwoByteBase + 126 * kTrails;

// upper_bound finds the first run starting after v, so only the run before it can hold v. For a
// run {from 100, to 500, length 3}, v = 102 gives 502, while v = 103 falls past its end and gives
// nullopt.
std::optional<std::uint32_t> lookup(std::span<const Run> runs, std::uint32_t v) {
  auto it = std::upper_bound(runs.begin(), runs.end(), v,
                             [](std::uint32_t x, const Run& r) { return x < r.from; });
  if (it == runs.begin()) return std::nullopt;
  --it;
  if (v - it->from >= it->length) return std::nullopt;
  return it->to + (v - it->from);
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// len comes from Utf8ScalarLength (1 to 4) and selects how many payload bits the lead byte
// carries.
std::uint32_t scalarValue(std::string_view s, std::size_t len) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return (b(0) & 0x1Fu) << 6 | (b(1) & 0x3Fu);
    case 3:
      return (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu);
    default:
      return (b(0) & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
  }
}

// Inverts the index formula. For example, index 447 gives i = 191 and the bytes 82 40, and index
// 24322 gives i = 0 and the bytes 81 30 81 30.
void appendCode(std::string& out, std::uint32_t index) {
  if (index < kTwoByteBase) {
    out += static_cast<char>(index);
  } else if (index < kFourByteBase) {
    const std::uint32_t i = index - kTwoByteBase;
    out += static_cast<char>(0x81 + i / kTrails);
    out += static_cast<char>(0x40 + i % kTrails);
  } else {
    // Peels digits from the low end: b4 in base 10, b3 in base 126, b2 in base 10, and what is
    // left selects b1.
    std::uint32_t i = index - kFourByteBase;
    const char b4 = static_cast<char>(0x30 + i % 10);
    i /= 10;
    const char b3 = static_cast<char>(0x81 + i % 126);
    i /= 126;
    const char b2 = static_cast<char>(0x30 + i % 10);
    out += static_cast<char>(0x81 + i / 10);
    out += b2;
    out += b3;
    out += b4;
  }
}

bool inRange(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) { return b >= lo && b <= hi; }

// What the code at the start of `gb` is.
struct Step {
  enum Kind { kChar, kBad, kCut } kind;
  std::uint32_t cp = 0;  // kChar
  std::size_t size = 0;  // kChar: bytes taken
};

Step decodeOne(std::string_view gb) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(gb[i]); };
  const std::uint8_t lead = b(0);
  std::uint32_t index = lead;
  std::size_t size = 1;
  // Bytes outside 0x81..0xFE keep their own value as the index, and the table decides whether they
  // decode.
  if (inRange(lead, 0x81, 0xFE)) {
    if (gb.size() < 2) return {Step::kCut};
    const std::uint8_t second = b(1);
    if (inRange(second, 0x30, 0x39)) {
      if (gb.size() < 4) return {Step::kCut};
      if (!inRange(b(2), 0x81, 0xFE) || !inRange(b(3), 0x30, 0x39)) return {Step::kBad};
      // Each (b1, b2) pair spans 126 * 10 = 1260 indices.
      index = kFourByteBase + ((lead - 0x81u) * 10 + (second - 0x30u)) * 1260 +
              (b(2) - 0x81u) * 10 + (b(3) - 0x30u);
      size = 4;
    } else if (inRange(second, 0x40, 0xFE) && second != 0x7F) {
      index = kTwoByteBase + (lead - 0x81u) * kTrails + (second - 0x40u);
      size = 2;
    } else {
      return {Step::kBad};
    }
  }
  const auto cp = lookup(gb18030::DecodeRuns(), index);
  if (!cp) return {Step::kBad};
  return {Step::kChar, *cp, size};
}

}  // namespace

Result<std::string> Utf8ToGb18030(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    // A length of 0 and a scalar value with no run in EncodeRuns both fail with the same message.
    const std::size_t len = Utf8ScalarLength(utf8.substr(at));
    const auto index =
        len == 0 ? std::nullopt : lookup(gb18030::EncodeRuns(), scalarValue(utf8.substr(at), len));
    if (!index) return Error("text is not valid UTF-8 at byte " + std::to_string(at));
    appendCode(out, *index);
    at += len;
  }
  return out;
}

Result<std::string> Gb18030ToUtf8(std::string_view gb) {
  std::string out;
  out.reserve(gb.size() * 3 / 2);
  for (std::size_t at = 0; at < gb.size();) {
    const Step s = decodeOne(gb.substr(at));
    if (s.kind == Step::kCut) {  // a code cut off by the end of the input
      out += kReplacement;
      // A cut code reaches the end of the input, so nothing remains to decode.
      break;
    }
    if (s.kind == Step::kBad) {  // starts no valid code: replaced, the next byte starts anew
      out += kReplacement;
      ++at;
      continue;
    }
    appendUtf8(out, s.cp);
    at += s.size;
  }
  return out;
}

}  // namespace kelp::platform
