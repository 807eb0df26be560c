#pragma once

#include "core/result.h"
#include "link/sesn_source.h"
#include "state/state_sink.h"

namespace kelp::log {
class LinkLogger;
}

namespace kelp::command {

// What the command channel needs from the amplifier link beyond the session and the closed
// flag: the reconnect the firmware update job performs after the amplifier restarts, and the
// link's formatted logger. Implemented by the link object, which outlives the channel; all
// operations may be called from any thread.
class AmpLink : public link::SesnSource {
 public:
  // Finds the amplifier and opens the link; success at once when it is already open.
  virtual Result<void> AutoConnect() = 0;
  // The link logger (file and console); lives as long as the link.
  virtual log::LinkLogger& Slogger() = 0;
  // Where the channel reports the changes it makes; nowhere unless the link says.
  virtual state::StateSink& StateSink() { return state::NoStateSink::Instance(); }
};

}  // namespace kelp::command
