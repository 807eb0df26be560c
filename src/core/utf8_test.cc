/*
 * Runs DropInvalidScalars over a table in which valid scalars survive, while U+FFFD, surrogates,
 * values past U+10FFFF, overlong forms and cut sequences vanish.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace kelp {
namespace {

TEST(DropInvalidScalars, KeepsOnlyValidScalarsOtherThanReplacement) {
  struct Case {
    std::string in, out;
  };
  // Literals are split before "b" because b is a hex digit and would extend the preceding escape.
  const Case cases[] = {
      {"abc", "abc"},
      {"中\xEF\xBF\xBD", "中"},
      {"a\xED\xA0\x80"
       "b",
       "ab"},  // surrogate
      {"a\xF4\x90\x80\x80"
       "b",
       "ab"},  // above U+10FFFF
      {"a\xC0\xAF"
       "b",
       "ab"},            // overlong
      {"\xE4\xB8", ""},  // cut
      {"😀x", "😀x"},
  };
  for (const Case& c : cases) EXPECT_EQ(DropInvalidScalars(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace kelp
