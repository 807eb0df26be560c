/*
 * Checks that Newt errors carry a bounded stack trace and no parent, that ChildNewtError finds the
 * innermost cause of a chain, and that each protocol error constructor produces its own kind and
 * keeps its text.
 */
#include "nmp/nmp_errors.h"

#include <gtest/gtest.h>

namespace kelp::nmp {
namespace {

TEST(NewtError, NewCarriesStackTrace) {
  Error e = NewNewtError("boom");
  EXPECT_EQ(e.Message(), "boom");
  EXPECT_TRUE(e.Is(Error::Kind::kNewt));
  EXPECT_EQ(e.parent, nullptr);
  EXPECT_FALSE(e.stackTrace.empty());
  EXPECT_LE(e.stackTrace.size(), 65536u);
}

// The chain runs outer to mid to plain. The walk passes through both Newt errors and stops at
// plain, which is of the generic kind, so from either start the child holds "m" and copies plain
// as its parent.
TEST(NewtError, ChildTakesTheInnermostCause) {
  const Error plain("m");
  Error mid = NewNewtError("mid");
  mid.parent = std::make_shared<const Error>(plain);
  Error outer = NewNewtError("outer");
  outer.parent = std::make_shared<const Error>(mid);

  for (const Error* start : {&mid, &outer}) {
    Error child = ChildNewtError(*start);
    EXPECT_TRUE(child.Is(Error::Kind::kNewt));
    EXPECT_EQ(child.Message(), "m");
    ASSERT_NE(child.parent, nullptr);
    EXPECT_EQ(child.parent->Message(), "m");
    EXPECT_TRUE(child.parent->Is(Error::Kind::kGeneric));
  }
  // A NewtError without parent is its own innermost cause.
  Error lone = ChildNewtError(NewNewtError("lone"));
  EXPECT_EQ(lone.Message(), "lone");
  EXPECT_EQ(lone.parent->Message(), "lone");
}

// IsRspTimeout must tell the timeout kind apart from other kinds, not just report that an error
// exists.
TEST(NmpErrors, KindsCarryTheirText) {
  EXPECT_TRUE(IsRspTimeout(RspTimeoutError("NMP Timeout")));
  EXPECT_FALSE(IsRspTimeout(SesnClosedError("x")));
  EXPECT_TRUE(SesnAlreadyOpenError("a").Is(Error::Kind::kSesnAlreadyOpen));
  EXPECT_TRUE(XportError("b").Is(Error::Kind::kXport));
  EXPECT_EQ(SesnClosedError("Attempt to close an unopened serial session").Message(),
            "Attempt to close an unopened serial session");
}

}  // namespace
}  // namespace kelp::nmp
