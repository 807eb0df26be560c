#include "api/monitor_access.h"

namespace kelp::api {

// Every client may watch the state today; the state holds nothing a Greeter client
// could not read or set itself.
grpc::Status AdmitMonitorCall(const grpc::CallbackServerContext&) { return grpc::Status::OK; }

}  // namespace kelp::api
