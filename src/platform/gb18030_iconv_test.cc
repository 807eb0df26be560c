// The built-in GB18030 converter against the C library's iconv, whose tables it was built
// from: every code and every scalar value, and malformed input of every shape, must come
// out byte for byte alike.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <random>
#include <string>

#include "platform/gb18030.h"

namespace kelp::platform {
namespace {

// The reference: iconv used the way the converter's behaviour is defined. Decoding
// replaces a byte that starts no valid code with U+FFFD and goes on with the next
// byte; a code cut off by the end becomes one U+FFFD. Encoding fails at the first
// character that is not valid UTF-8 or has no GB18030 code.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }

  // Converts from `in` on; returns errno of the stop (0 when all input was taken).
  int run(std::string_view& in, std::string& out) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buf[256];
    while (!in.empty()) {
      char* inPtr = const_cast<char*>(in.data());
      std::size_t inLeft = in.size();
      char* outPtr = buf;
      std::size_t outLeft = sizeof buf;
      const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
      const int err = errno;
      out.append(buf, outPtr);
      in.remove_prefix(in.size() - inLeft);
      if (rc != static_cast<std::size_t>(-1)) return 0;
      if (err != E2BIG) return err;
    }
    return 0;
  }

 private:
  iconv_t cd;
};

std::string referenceDecode(Iconv& conv, std::string_view gb) {
  std::string out;
  while (!gb.empty()) {
    const int err = conv.run(gb, out);
    if (err == 0) break;
    out += "\xEF\xBF\xBD";
    if (err == EINVAL) break;
    gb.remove_prefix(1);
  }
  return out;
}

std::string referenceEncode(Iconv& conv, std::string_view utf8) {
  const std::size_t size = utf8.size();
  std::string out;
  if (conv.run(utf8, out) != 0) {
    return "error: text is not valid UTF-8 at byte " + std::to_string(size - utf8.size());
  }
  return out;
}

std::string encode(std::string_view utf8) {
  auto r = Utf8ToGb18030(utf8);
  return r ? *r : "error: " + r.error().Message();
}

std::string hex(std::string_view s) {
  std::string out;
  for (unsigned char c : s) out += fmt::format("{:02x}", c);
  return out;
}

class Gb18030Iconv : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!decoder.ok() || !encoder.ok()) GTEST_SKIP() << "this C library has no GB18030";
  }
  Iconv decoder{"UTF-8", "GB18030"};
  Iconv encoder{"GB18030", "UTF-8"};
};

TEST_F(Gb18030Iconv, DecodesEveryShortSequenceAndEveryFourByteCodeAlike) {
  int mismatches = 0;
  auto check = [&](const std::string& gb) {
    const std::string want = referenceDecode(decoder, gb);
    const std::string got = *Gb18030ToUtf8(gb);
    if (got != want && ++mismatches <= 10) {
      ADD_FAILURE() << hex(gb) << ": " << hex(got) << " instead of " << hex(want);
    }
  };
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) check({static_cast<char>(a), static_cast<char>(b)});
  }
  for (int b1 = 0x81; b1 <= 0xFE; ++b1)
    for (int b2 = 0x30; b2 <= 0x39; ++b2)
      for (int b3 = 0x81; b3 <= 0xFE; ++b3)
        for (int b4 = 0x30; b4 <= 0x39; ++b4)
          check({static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3),
                 static_cast<char>(b4)});
  EXPECT_EQ(mismatches, 0);
}

TEST_F(Gb18030Iconv, EncodesEveryScalarValueAlike) {
  int mismatches = 0;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string utf8;
    if (cp < 0x80) {
      utf8 = {static_cast<char>(cp)};
    } else if (cp < 0x800) {
      utf8 = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      utf8 = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
              static_cast<char>(0x80 | (cp & 0x3F))};
    } else {
      utf8 = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    }
    const std::string want = referenceEncode(encoder, "a" + utf8 + "b");
    const std::string got = encode("a" + utf8 + "b");
    if (got != want && ++mismatches <= 10) {
      ADD_FAILURE() << fmt::format("U+{:04X}: ", static_cast<std::uint32_t>(cp)) << hex(got)
                    << " instead of " << hex(want);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Random strings over the bytes where the structure of both encodings turns.
TEST_F(Gb18030Iconv, MalformedInputOfEveryShapeComesOutAlike) {
  const unsigned char edges[] = {0x00, 0x0A, 0x2F, 0x30, 0x39, 0x3A, 0x40, 0x41, 0x7E, 0x7F,
                                 0x80, 0x81, 0x84, 0x8F, 0x90, 0xA1, 0xBF, 0xC0, 0xC2, 0xD6,
                                 0xE0, 0xE3, 0xE4, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFE, 0xFF};
  std::mt19937 rng(18030);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(edges) - 1), len(1, 10);
  std::uniform_int_distribution<int> anyByte(0, 255), coin(0, 3);
  int mismatches = 0;
  for (int n = 0; n < 200000; ++n) {
    std::string s(len(rng), '\0');
    for (char& c : s) c = static_cast<char>(coin(rng) == 0 ? anyByte(rng) : edges[pick(rng)]);
    const std::string wantDecoded = referenceDecode(decoder, s);
    const std::string wantEncoded = referenceEncode(encoder, s);
    const std::string gotDecoded = *Gb18030ToUtf8(s);
    const std::string gotEncoded = encode(s);
    if ((gotDecoded != wantDecoded || gotEncoded != wantEncoded) && ++mismatches <= 10) {
      ADD_FAILURE() << hex(s) << ": decoded " << hex(gotDecoded) << " (iconv " << hex(wantDecoded)
                    << "), encoded " << gotEncoded << " (iconv " << wantEncoded << ")";
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace kelp::platform
