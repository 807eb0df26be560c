#pragma once

#include <string>

#include "api/service.h"
#include "core/chan.h"
#include "core/error.h"
#include "log/service_logger.h"
#include "state/state_hub.h"

namespace kelp::api {

// Serves kelp.Greeter and kelp.Monitor over `hub` (plus gRPC reflection and the standard
// health service) over HTTP/2 without TLS on all local addresses at `port`. Blocks while
// serving.
// If the port cannot be listened on, logs "Failed to listen on port ..." and exits the
// process with status 1. When serving ends, posts the reason to `term`.
void StartGRPCServer(Service& service, state::StateHub& hub, const std::string& port,
                     const log::Logger& logger, Chan<Error>& term);

// Checks that a TCP listener can bind `port` on all local addresses, as the server
// will; returns the system's reason when it cannot.
Result<void> ProbeListen(const std::string& port);

}  // namespace kelp::api
