#pragma once

#include <chrono>
#include <mutex>

#include "core/bytes.h"
#include "faults.h"
#include "line_pace.h"
#include "pty_port.h"

namespace kelp::ampsim {

// Puts the device's output on the line: one Send is one unit (a framed packet or a
// console line) that never interleaves with another. Applies the split fault (the unit
// is written in small pieces with pauses, as a slow UART delivers it) and, when pacing is
// on, the timing of 115200 baud 8N1 (10 bit times per byte). Owned by the simulator;
// thread-safe (one lock serialises the units).
class WireWriter {
 public:
  // How long a write may wait for the reader to make room before output is dropped.
  static constexpr std::chrono::milliseconds kWriteTimeout{500};
  // Pause between the pieces of a split unit.
  static constexpr std::chrono::milliseconds kSplitPause{2};

  WireWriter(PtyPort& out, const Faults& faultSettings, bool paced)
      : port(out), faults(faultSettings), pace(paced) {}

  // Writes the unit; false when (part of) it was lost because nobody reads the line.
  bool Send(ByteView bytes);

 private:
  PtyPort& port;
  const Faults& faults;
  const bool pace;
  std::mutex mu;
  LinePace line;  // guarded by mu
};

}  // namespace kelp::ampsim
