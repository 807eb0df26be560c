/*
 * Picks the serial reader's next step; bytes in the input queue always mean read.
 */
#include "platform/comm_wait.h"

namespace kelp::platform {

CommWaitStep AfterArming(std::uint32_t queued) {
  return queued > 0 ? CommWaitStep::kRead : CommWaitStep::kWait;
}

CommWaitStep AfterWake(std::uint32_t eventMask, std::uint32_t queued) {
  if (queued > 0 || (eventMask & kCommRxCharEvent) != 0) return CommWaitStep::kRead;
  return CommWaitStep::kPauseAndRead;
}

}  // namespace kelp::platform
