#pragma once

#include <memory>

#include "command/amp_link.h"
#include "link/amp_interface.h"

namespace kelp::app {

// Lets the command channel reach the amplifier link through the channel's own narrow
// interface, so neither module includes the other. Forwards every call; the link must
// outlive it.
class CommandLink final : public command::AmpLink {
 public:
  explicit CommandLink(link::AmpInterfaceTemplate& amp) : amp_(amp) {}

  Result<std::shared_ptr<nmp::Sesn>> GetSesn() override { return amp_.GetSesn(); }
  bool IsClosing() const override { return amp_.IsClosing(); }
  Result<void> AutoConnect() override { return amp_.AutoConnect(); }
  log::LinkLogger& Slogger() override { return amp_.Slogger(); }
  state::StateSink& StateSink() override { return amp_.StateSink(); }

 private:
  link::AmpInterfaceTemplate& amp_;
};

}  // namespace kelp::app
