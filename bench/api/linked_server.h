#pragma once

// kelp-amp with its link open to ampsim pacing its line at 115200 baud: the server that
// the remote-API benchmarks measure.

#include <cstdio>
#include <memory>

#include "grpc_probe.h"
#include "kelp.grpc.pb.h"
#include "server_process.h"
#include "support/ampsim_process.h"

namespace kelp::bench {

struct LinkedServer {
  std::unique_ptr<test::AmpsimProcess> sim;
  std::unique_ptr<testing::ServerProcess> server;
  int port = 0;
  std::unique_ptr<Greeter::Stub> stub;
};

// Starts both and opens the link; nullptr after saying on stderr what failed. The
// server's console lines are still written to its pipe, but no longer kept.
inline std::unique_ptr<LinkedServer> StartLinkedServer() {
  auto s = std::make_unique<LinkedServer>();
  auto sim = test::AmpsimProcess::Launch({"--pace"});
  if (!sim) {
    std::fprintf(stderr, "ampsim: %s\n", sim.error().Message().c_str());
    return nullptr;
  }
  s->sim = std::move(*sim);
  s->port = testing::FreePort();
  s->server = std::make_unique<testing::ServerProcess>(
      testing::ServerProcess::WithEnv({{"KELP_AMP_GRPC_PORT", std::to_string(s->port)},
                                       {"KELP_AMP_SERIAL_PORTS", s->sim->PtyPath()}}));
  if (!s->server->WaitStdout("Authentication gRPC service started")) {
    std::fprintf(stderr, "kelp-amp did not start: %s\n", s->server->Stderr().c_str());
    return nullptr;
  }
  s->stub = Greeter::NewStub(testing::Connect(s->port));
  grpc::ClientContext ctx;
  SerialStatus st;
  if (!s->stub->SerialOpen(&ctx, {}, &st).ok() || !st.status()) {
    std::fprintf(stderr, "SerialOpen failed: %s\n", st.error().c_str());
    return nullptr;
  }
  s->server->DropStdout();
  return s;
}

}  // namespace kelp::bench
