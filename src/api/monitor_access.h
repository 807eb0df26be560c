#pragma once

#include <grpcpp/grpcpp.h>

namespace kelp::api {

// The one gate every kelp.Monitor call passes before it is served: the place for a
// check that applies to each of its methods. OK serves the call; any other status ends
// it with that status.
grpc::Status AdmitMonitorCall(const grpc::CallbackServerContext& ctx);

}  // namespace kelp::api
