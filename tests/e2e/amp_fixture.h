#pragma once

// End-to-end fixture: the real kelp-amp binary on a free gRPC port, pointed at ampsim
// simulators through KELP_AMP_SERIAL_PORTS, and a real gRPC client.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kelp.grpc.pb.h"
#include "server_process.h"
#include "support/ampsim_process.h"

namespace kelp::testing {

class AmpFixture : public ::testing::Test {
 protected:
  // Starts one simulator per entry (its ampsim options) and the server over them.
  void Start(const std::vector<std::vector<std::string>>& sims);
  // Starts the server with KELP_AMP_SERIAL_PORTS = `ports` verbatim, on `grpcPort` (0: a
  // free one; the port of a server just reset starts it again where clients knew it).
  void StartServer(const std::string& ports, int grpcPort = 0);
  // How a simulator's pseudo-terminal is named in KELP_AMP_SERIAL_PORTS, and the
  // server's process options; a fixture running another build of the server
  // overrides them.
  virtual std::string PortName(const std::string& ptyPath, std::size_t index);
  virtual ServerProcess::Options ServerOptions();

  kelp::test::AmpsimProcess& Sim(std::size_t i = 0) { return *sims_.at(i); }
  ServerProcess& Server() { return *server_; }
  bool HasServer() const { return server_ != nullptr; }
  // Drops the server, killing its process unless it has ended.
  void ResetServer() {
    stub_.reset();
    server_.reset();
  }
  int GrpcPort() const { return grpcPort_; }
  Greeter::Stub& Stub() { return *stub_; }

  // Calls with a 30 s deadline.
  SerialStatus Open();
  SerialStatus Close();
  AmpStatus Mixer(int channel, std::vector<float> values);
  AmpStatus Biquad(int channel, int stage, int freq, float gain, float q, int type);
  AmpStatus Flash(const std::string& cmd);
  std::string Read(const std::string& frame);
  SerialStatus Write(const std::string& frame);

  // Log Show requests (group 65, id 0, op 2) in the simulator's log.
  std::vector<kelp::test::LoggedRequest> LogShows(std::size_t sim = 0);
  // Waits until the simulator logged at least `n` Log Show requests.
  std::vector<kelp::test::LoggedRequest> WaitLogShows(std::size_t n, std::size_t sim = 0);

 private:
  std::vector<std::unique_ptr<kelp::test::AmpsimProcess>> sims_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<Greeter::Stub> stub_;
  int grpcPort_ = 0;
};

}  // namespace kelp::testing
