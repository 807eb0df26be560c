#pragma once

#include <memory>

#include "api/call_gate.h"
#include "api/service.h"
#include "kelp.grpc.pb.h"

namespace kelp::api {

// Builds the kelp.Greeter implementation over `service`, on gRPC's callback API: each
// method decodes its request into plain values, makes one Service call and encodes the
// reply. Calls that may wait on the amplifier run on a small pool of workers that the
// implementation owns; the rest on the gRPC thread that received them. Serves concurrent
// calls. `service` must outlive it, and it must outlive the gRPC server it is registered
// with (its destructor lets the workers finish the calls they hold). Every call first
// passes `gate`, which must outlive it too.
std::unique_ptr<Greeter::CallbackService> NewServer(Service& service, const CallGate& gate);

}  // namespace kelp::api
