#pragma once

#include "core/bytes.h"

namespace kelp::ampsim {

// The framed lines of one outgoing message, joined, ready for the wire. With
// `corruptCrc` the frame's CRC is deliberately wrong (fault mode); the lines are
// otherwise exactly as usual.
Bytes FramePacket(ByteView msg, bool corruptCrc);

}  // namespace kelp::ampsim
