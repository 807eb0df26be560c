/*
 * Tests JsonWriter path setting: creating and padding containers, replacing values that cannot
 * hold a path, and setting the root.
 */
#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <map>

namespace kelp {
namespace {

TEST(JsonWriter, SetsByPathCreatingObjectsAndArrays) {
  JsonWriter w;
  EXPECT_EQ(w.Text(), "");
  w.Set("type", "Gain");
  w.Set("channel", 2);
  w.Set("param.gain", "-3.5");
  w.Set("param.q", 0.71f);
  // The list grows to [1], then [1,{"x":1}]; "list.0" then replaces the 1, and "list.3" pads index
  // 2 with null.
  w.Set("list.-1", 1);
  w.Set("list.-1", Json{{"x", 1}});
  w.Set("list.0", "first");
  w.Set("list.3", true);
  w.Set("type", "Biquad");  // keeps its place
  EXPECT_EQ(w.Text(),
            R"({"type":"Biquad","channel":2,"param":{"gain":"-3.5","q":0.7099999785423279},)"
            R"("list":["first",{"x":1},null,true]})");
}

TEST(JsonWriter, ReplacesWhatCannotHoldThePath) {
  JsonWriter w;
  w.Set("a", 1);
  w.Set("a.b", 2);
  w.Set("c", Json::array({1}));
  // The array under "c" cannot take a name, so it becomes an object; the string under "d" becomes
  // an array for -1.
  w.Set("c.k", 3);
  w.Set("d", "s");
  w.Set("d.-1", 4);
  EXPECT_EQ(w.Text(), R"({"a":{"b":2},"c":{"k":3},"d":[4]})");
}

TEST(JsonWriter, EmptyPathSetsTheRootAndMapsKeepSortedKeys) {
  JsonWriter w;
  w.Set("", std::map<std::string, int>{{"outputNum", 12}, {"inputNum", 16}});
  EXPECT_EQ(w.Text(), R"({"inputNum":16,"outputNum":12})");
  JsonWriter arr;
  arr.Set("-1", "x");
  EXPECT_EQ(arr.Text(), R"(["x"])");
}

}  // namespace
}  // namespace kelp
