#pragma once

#include <grpcpp/security/server_credentials.h>

#include <memory>
#include <string>

#include "api/call_gate.h"
#include "api/service.h"
#include "core/chan.h"
#include "core/error.h"
#include "log/service_logger.h"
#include "state/state_hub.h"

namespace kelp::api {

// Who may call, and over what: every call of our services passes `gate`; the port
// speaks TLS or plain HTTP/2 as `credentials` say. The default is open and plain.
struct GrpcAccess {
  CallGate gate;
  std::shared_ptr<grpc::ServerCredentials> credentials;
};

// The access that the named files ask for (each may be empty: not named). Errors name
// the file and what is wrong with it.
Result<GrpcAccess> LoadGrpcAccess(const std::string& tokenFile, const std::string& tlsCertFile,
                                  const std::string& tlsKeyFile);

// Serves kelp.Greeter and kelp.Monitor over `hub` (plus gRPC reflection and the standard
// health service, both open whatever `access` says) over HTTP/2 on the listen scope's
// addresses at `port`. Blocks while serving. If the port cannot be listened on, logs "Failed to
// listen on port ..." and exits the process with status 1. When serving ends, posts the reason to
// `term`.
void StartGRPCServer(Service& service, state::StateHub& hub, const std::string& port,
                     const GrpcAccess& access, const log::Logger& logger, Chan<Error>& term);

// Checks that a TCP listener can bind `port` on all local addresses, as the server
// will; returns the system's reason when it cannot.
Result<void> ProbeListen(const std::string& port);

}  // namespace kelp::api
