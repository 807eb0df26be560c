#include "platform/comm_wait.h"

#include <gtest/gtest.h>

namespace kelp::platform {
namespace {

TEST(CommWait, AByteThatArrivedBeforeArmingIsReadAtOnce) {
  EXPECT_EQ(AfterArming(1), CommWaitStep::kRead);  // no event will come for it on some drivers
  EXPECT_EQ(AfterArming(4096), CommWaitStep::kRead);
  EXPECT_EQ(AfterArming(0), CommWaitStep::kWait);
}

TEST(CommWait, OnlyAnEmptyWakeUpIsPaced) {
  struct Case {
    std::uint32_t mask, queued;
    CommWaitStep step;
  };
  const Case cases[] = {
      {kCommRxCharEvent, 0, CommWaitStep::kRead},  // raced by an earlier read: reads 0, waits again
      {kCommRxCharEvent, 12, CommWaitStep::kRead},
      {0, 3, CommWaitStep::kRead},  // no event, yet bytes: never left waiting
      {0x0004 /* EV_TXEMPTY */, 0, CommWaitStep::kPauseAndRead},
      {0, 0, CommWaitStep::kPauseAndRead},  // the driver that wakes for nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AfterWake(c.mask, c.queued), c.step) << c.mask << " " << c.queued;
  }
}

}  // namespace
}  // namespace kelp::platform
