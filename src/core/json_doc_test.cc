/*
 * Tests JsonDoc parsing and JsonValue reads: path lookup with escapes and missing steps, lenient
 * integer and number conversion, member and element listing, partial trees from invalid text, the
 * nesting limit, repeated keys, and views that outlive a move of their document.
 */
#include "core/json_doc.h"

#include <gtest/gtest.h>

#include <limits>

namespace kelp {
namespace {

TEST(JsonDoc, GetsByDottedPath) {
  auto doc = JsonDoc::Parse(R"({"a":{"b":[10,{"c":"x"}],"d.e":1},"3":[1,2],"s":"t","n":null})");
  ASSERT_TRUE(doc.Valid());
  EXPECT_EQ(doc.Get("a.b.0").Int(), 10);
  EXPECT_EQ(doc.Get("a.b.1.c").Text(), "x");
  // The escaped dot makes "d.e" a single member name.
  EXPECT_EQ(doc.Get("a.d\\.e").Int(), 1);
  EXPECT_EQ(doc.Get("3").Raw(), "[1,2]");
  EXPECT_EQ(doc.Get("a.b").Raw(), R"([10,{"c":"x"}])");
  // The empty path names the root itself.
  EXPECT_EQ(doc.Get("").Raw(), doc.Root().Raw());
  // Each path misses in a different way: an absent member, an absent nested member, an index past
  // the end, a negative index, a step into a string, and a name applied to an array.
  for (const char* missing : {"x", "a.x", "a.b.2", "a.b.-1", "s.t", "a.b.c"}) {
    EXPECT_FALSE(doc.Get(missing).Exists()) << missing;
    EXPECT_EQ(doc.Get(missing).Text(), "") << missing;
    EXPECT_EQ(doc.Get(missing).Raw(), "") << missing;
    EXPECT_EQ(doc.Get(missing).Int(), 0) << missing;
  }
  // A null member exists, yet it reads as empty text.
  EXPECT_TRUE(doc.Get("n").Exists());
  EXPECT_EQ(doc.Get("n").Text(), "");
}

TEST(JsonDoc, ReadsIntegersNumbersAndTextLeniently) {
  struct Case {
    const char* json;
    std::int64_t i;
    double n;
    const char* text;
  } cases[] = {
      {"12", 12, 12, "12"},
      {"-3.9", -3, -3.9, "-3.9"},
      {"3.9", 3, 3.9, "3.9"},
      {"1e300", std::numeric_limits<std::int64_t>::max(), 1e300, nullptr},
      {"-1e300", std::numeric_limits<std::int64_t>::min(), -1e300, nullptr},
      {"18446744073709551615", std::numeric_limits<std::int64_t>::max(), 18446744073709551615.0,
       "18446744073709551615"},
      {"true", 1, 1, "true"},
      {"false", 0, 0, "false"},
      {"null", 0, 0, ""},
      {R"("-42")", -42, -42, "-42"},
      {R"("-3.5")", 0, -3.5, "-3.5"},
      {R"("1e2")", 0, 100, "1e2"},
      {R"("+5")", 0, 5, "+5"},
      {R"("12abc")", 0, 0, "12abc"},
      {R"("nan")", 0, 0, "nan"},
      {R"("")", 0, 0, ""},
      {"[1]", 0, 0, "[1]"},
      {R"({"a":1})", 0, 0, R"({"a":1})"},
  };
  for (const auto& c : cases) {
    // Each case is embedded as member v, so every read also goes through Get.
    auto doc = JsonDoc::Parse(std::string(R"({"v":)") + c.json + "}");
    ASSERT_TRUE(doc.Valid()) << c.json;
    EXPECT_EQ(doc.Get("v").Int(), c.i) << c.json;
    EXPECT_EQ(doc.Get("v").Num(), c.n) << c.json;
    // A nullptr text skips the Text check; for ±1e300 that text would be a fixed-notation decimal
    // hundreds of digits long.
    if (c.text) {
      EXPECT_EQ(doc.Get("v").Text(), c.text) << c.json;
    }
  }
}

TEST(JsonDoc, ListsNamesInDocumentOrderAndElements) {
  auto doc = JsonDoc::Parse(R"({"m":{"3":[1],"1":[2],"x":0},"a":[1,"b",{}]})");
  EXPECT_EQ(doc.Get("m").Names(), (std::vector<std::string>{"3", "1", "x"}));
  EXPECT_TRUE(doc.Get("a").Names().empty());
  auto elems = doc.Get("a").Elements();
  ASSERT_EQ(elems.size(), 3u);
  EXPECT_EQ(elems[1].Text(), "b");
  EXPECT_EQ(elems[2].Raw(), "{}");
  EXPECT_TRUE(doc.Get("m").Elements().empty());
}

TEST(JsonDoc, InvalidTextKeepsWhatWasComplete) {
  struct Case {
    const char* text;
    const char* kept;
  } cases[] = {
      {"", ""},
      {"not json", ""},
      {R"({"a":1,"b":{"c":2)", R"({"a":1})"},
      {R"({"a":[1,2],"b":[3,{"x")", R"({"a":[1,2]})"},
      {R"({"a":1} trailing)", R"({"a":1})"},
      {R"([1,2,[3)", "[1,2]"},
      {R"({"a":1,})", R"({"a":1})"},
  };
  // Each text is faulty: it is empty, not JSON, cut off inside a nested member, followed by
  // trailing text, or ends with a trailing comma. kept is what Finish leaves, read through Text.
  for (const auto& c : cases) {
    auto doc = JsonDoc::Parse(c.text);
    EXPECT_FALSE(doc.Valid()) << c.text;
    EXPECT_EQ(doc.Root().Text(), c.kept) << c.text;
    EXPECT_FALSE(JsonValid(c.text)) << c.text;
  }
}

TEST(JsonDoc, RefusesDeepNesting) {
  // Exactly kMaxDepth nested arrays are still valid.
  std::string ok(JsonDoc::kMaxDepth, '[');
  ok += std::string(JsonDoc::kMaxDepth, ']');
  EXPECT_TRUE(JsonValid(ok));
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  // The deep value sits under "b", so the fault drops that member and keeps the finished "a".
  auto doc = JsonDoc::Parse(R"({"a":1,"b":)" + deep + "}");
  EXPECT_FALSE(doc.Valid());
  EXPECT_EQ(doc.Root().Raw(), R"({"a":1})");
}

TEST(JsonDoc, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  auto doc = JsonDoc::Parse(R"({"a":1,"b":2,"a":3})");
  // The second "a" overwrites 1 with 3 but stays ahead of "b".
  EXPECT_EQ(doc.Root().Raw(), R"({"a":3,"b":2})");
}

TEST(JsonDoc, ViewsSurviveMovingTheDocument) {
  auto doc = JsonDoc::Parse(R"({"a":{"b":5}})");
  JsonValue root = doc.Root();
  // The tree stays on the heap, so the view taken before the move still reads it.
  JsonDoc moved = std::move(doc);
  EXPECT_EQ(root.Get("a.b").Int(), 5);
  EXPECT_EQ(moved.Get("a.b").Int(), 5);
}

}  // namespace
}  // namespace kelp
