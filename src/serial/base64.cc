/*
 * Encodes and strictly decodes standard padded base64. Encoding maps three-byte groups through the
 * alphabet. Decoding maps characters back through a reverse table built at compile time and
 * gathers four sextets into three bytes. It then checks where padding falls and how the final
 * group ends before accepting the input.
 */
#include "serial/base64.h"

#include <fmt/format.h>

#include <array>

namespace kelp::serial {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte maps to -1 except the 64 alphabet characters, which map to their index; the decoder
// refuses any character that maps to -1.
constexpr std::array<std::int8_t, 256> makeReverse() {
  std::array<std::int8_t, 256> r{};
  for (auto& v : r) v = -1;
  for (int i = 0; i < 64; ++i)
    r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return r;
}

constexpr auto kReverse = makeReverse();

Error illegal(std::size_t at) {
  return Error(fmt::format("illegal base64 data at input byte {}", at));
}

}  // namespace

std::string Base64Encode(ByteView data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes remain: one byte gives two characters plus "==", two give three characters
  // plus "="; e.g. "f" (0x66) becomes Zg==.
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    const std::uint32_t v = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<Bytes> Base64Decode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int n = 0;    // sextets in acc
  int pad = 0;  // '=' seen
  std::size_t last = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    last = i;
    if (c == '=') {
      // Padding may only complete a group that already holds two or three sextets.
      if (n + pad < 2) return illegal(i);
      // Caps the group at four characters: in "Zm9==" n is 3, so the second '=' makes five and
      // fails.
      if (++pad + n > 4) return illegal(i);
      continue;
    }
    // Data after padding is refused, so "Zg==Zg==" and "Zg=a" fail.
    if (pad > 0) return illegal(i);
    const std::int8_t v = kReverse[static_cast<unsigned char>(c)];
    if (v < 0) return illegal(i);
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    if (++n == 4) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
      n = 0;
    }
  }
  // A padded end needs exactly four characters in its group. Two sextets hold 12 bits and give one
  // byte (the top 8). Three sextets hold 18 bits and give two bytes (the top 16).
  if (pad > 0) {
    if (n + pad != 4) return illegal(last);
    if (n == 2) {
      out.push_back(static_cast<std::uint8_t>(acc >> 4));
    } else {
      out.push_back(static_cast<std::uint8_t>(acc >> 10));
      out.push_back(static_cast<std::uint8_t>(acc >> 2));
    }
  } else if (n != 0) {
    // An unpadded leftover such as "Zm9" or "Zg" is an incomplete group.
    return illegal(last);
  }
  return out;
}

}  // namespace kelp::serial
