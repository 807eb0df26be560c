#pragma once

#include "kelp.pb.h"
#include "state/event.h"
#include "state/state_hub.h"

namespace kelp::api {

// The live state and its events as the remote API carries them.
void ToProto(const state::StateHub::Snapshot& snap, AmpState* out);
void ToProto(const state::Event& ev, const std::string& instance, Event* out);

}  // namespace kelp::api
