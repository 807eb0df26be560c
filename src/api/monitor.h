#pragma once

#include <memory>

#include "api/call_gate.h"
#include "kelp.grpc.pb.h"
#include "state/state_hub.h"

namespace kelp::api {

// Builds kelp.Monitor over `hub` on gRPC's callback API: GetState answers from the hub's
// state on the receiving gRPC thread; each Watch is a write reactor that drains its
// watcher's queue, woken by the publishing thread when the queue was empty (no thread per
// watcher). An event is encoded once, whatever the number of watchers. Every call passes
// `gate` first. `hub` must outlive the gRPC server the service is registered with.
std::unique_ptr<grpc::Service> NewMonitor(state::StateHub& hub, const CallGate& gate);

}  // namespace kelp::api
