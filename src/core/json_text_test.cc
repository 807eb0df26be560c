/*
 * Tests JsonText on member order, unsigned integers, shortest fixed-notation floats, round trips
 * of two-decimal float values, and string escaping, including invalid UTF-8.
 */
#include "core/json_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace kelp {
namespace {

TEST(JsonText, WritesCompactTextInInsertionOrder) {
  Json v = {{"method", "Info"},
            {"type", "readRsp"},
            {"rc", 0},
            {"body", {{"z", nullptr}, {"a", {1, -2, true, false}}}}};
  // The uint32 maximum is stored as unsigned and written with all its digits.
  v["sw_crc"] = std::uint32_t{4294967295u};
  EXPECT_EQ(JsonText(v),
            R"({"method":"Info","type":"readRsp","rc":0,"body":{"z":null,"a":[1,-2,true,false]},)"
            R"("sw_crc":4294967295})");
}

TEST(JsonText, FloatsAreShortestFixedDecimalsOfTheirDoubleValue) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0.71f, "0.7099999785423279"},
      {-3.5f, "-3.5"},
      {1.0f, "1"},
      {-12.0, "-12"},
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonText(Json(c.v)), c.text) << c.v;
}

TEST(JsonText, EveryDecodedQualityAndGainReadsBackExactly) {
  // Each of the 1024 values code/100, rounded to float and widened to double, must read back from
  // its text as the same double.
  for (int code = 0; code < 1024; ++code) {
    float q = static_cast<float>(code) / 100.0f;
    std::string t = JsonText(Json(q));
    double back = 0;
    std::from_chars(t.data(), t.data() + t.size(), back);
    ASSERT_EQ(back, static_cast<double>(q)) << t;
  }
}

TEST(JsonText, EscapesStrings) {
  EXPECT_EQ(JsonText(Json("a\"b\\c\n\x01")), R"("a\"b\\c\n\u0001")");
  EXPECT_EQ(JsonText(Json("名")), "\"名\"");
  EXPECT_EQ(JsonText(Json(std::string("x\xff"))), "\"x\xef\xbf\xbd\"");  // U+FFFD
  // Member names are escaped like strings.
  EXPECT_EQ(JsonText(Json{{"k\"", 1}}), R"({"k\"":1})");
}

}  // namespace
}  // namespace kelp
