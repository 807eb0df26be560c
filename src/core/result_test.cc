/*
 * Tests Result's value and error paths, the void form with error kinds, and moving a move-only
 * value out.
 */
#include "core/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kelp {
namespace {

Result<int> Half(int v) {
  // Unexpected wraps the Error so it converts to Result<int>.
  if (v % 2) return Unexpected(Error("odd"));
  return v / 2;
}

TEST(Result, ValueAndErrorPaths) {
  auto ok = Half(8);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 4);
  auto bad = Half(3);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "odd");
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, VoidAndKinds) {
  Result<void> ok = Ok();
  EXPECT_TRUE(ok);
  Result<void> bad = Error("Transport closed", Error::Kind::kSesnClosed);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(Error::Kind::kSesnClosed));
}

TEST(Result, MoveOnlyValue) {
  Result<std::unique_ptr<std::string>> r = std::make_unique<std::string>("x");
  // The rvalue operator* moves the pointer out of the Result.
  std::unique_ptr<std::string> p = *std::move(r);
  EXPECT_EQ(*p, "x");
}

}  // namespace
}  // namespace kelp
