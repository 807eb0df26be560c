#pragma once

// How the Windows serial reader treats the driver's receive events, kept apart from the
// system calls so that every system builds and tests it.
//
// The reader takes what the driver holds, then arms WaitCommEvent(EV_RXCHAR) to sleep
// until more arrives. A byte that arrives between that read and the arming raises no
// event on drivers that do not remember it (serial.sys does; vendor USB drivers need
// not), and would then wait for the next byte: so right after arming, the input queue
// is checked. And a driver that completes the wait without any event, over and over,
// would make the reader spin: such a wake-up is paced.

#include <chrono>
#include <cstdint>

namespace kelp::platform {

inline constexpr std::uint32_t kCommRxCharEvent = 0x0001;  // EV_RXCHAR
inline constexpr std::chrono::milliseconds kEmptyWakePause{20};

enum class CommWaitStep {
  kRead,         // bytes are there: read them (cancelling a wait still pending)
  kWait,         // nothing yet: wait for the event
  kPauseAndRead  // woken without an event and with nothing queued: pause, then read again
};

// Just after the wait was armed and is pending: `queued` is the driver's input queue.
CommWaitStep AfterArming(std::uint32_t queued);

// After the wait completed with `eventMask`, with `queued` bytes in the input queue.
CommWaitStep AfterWake(std::uint32_t eventMask, std::uint32_t queued);

}  // namespace kelp::platform
