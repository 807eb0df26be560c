#pragma once

#include "core/json_text.h"
#include "state/amp_state.h"
#include "state/event.h"

namespace kelp::state {

// The live state and its events as JSON, for the MQTT state topics. Value states are
// "unknown", "pending", "sent" and "failed".
Json LinkJson(const LinkState& l);
Json DeviceJson(const DeviceInfo& d);
Json ChannelJson(const ChannelState& c);
Json UpdateJson(const UpdateJob& u);
// Kind name ("tuning_sent"), revision, time, cause, field, slot and the new values.
Json EventJson(const Event& ev, const std::string& instance);
const char* KindName(EventKind k);

}  // namespace kelp::state
