#pragma once

// Fault and load scenarios: the real kelp-amp binary against ampsim and real clients.
// The server finds its amplifier at a listed path that is a symbolic link to the
// simulator's pseudo-terminal, so a test can make the device vanish and bring a new one
// back at the same path. After every scenario the fixture checks that the server still
// answers SayHello within a second and that its MQTT broker still delivers.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "kelp.grpc.pb.h"
#include "server_process.h"
#include "support/ampsim_process.h"
#include "support/resident_memory.h"

namespace kelp::testing {

// One line "[ figures ] <text>" on standard output, for the record of a run.
void Figure(const std::string& text);

// Milliseconds since `start`.
long long MsSince(std::chrono::steady_clock::time_point start);

// A command-channel frame: the code byte, then the payload.
std::string Frame(int code, const std::string& payload = "");

class ReliabilityTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts ampsim with `args` behind the listed path, then the server.
  void Start(const std::vector<std::string>& args = {});
  // A new simulator (with `args`) behind the same listed path; the old one ends.
  void ReplaceDevice(const std::vector<std::string>& args = {});

  kelp::test::AmpsimProcess& Sim() { return *sim_; }
  ServerProcess& Server() { return *server_; }
  Greeter::Stub& Stub() { return *stub_; }
  int GrpcPort() const { return grpcPort_; }
  const std::string& ListedPath() const { return link_; }

  // Calls with a deadline of `deadline` (default 30 s); a failed gRPC call fails the test.
  SerialStatus Open(std::chrono::seconds deadline = std::chrono::seconds(30));
  SerialStatus Close(std::chrono::seconds deadline = std::chrono::seconds(30));
  AmpStatus Mixer(int channel, std::vector<float> values);
  std::string Read(const std::string& frame,
                   std::chrono::seconds deadline = std::chrono::seconds(30));
  SerialStatus Write(const std::string& frame,
                     std::chrono::seconds deadline = std::chrono::seconds(30));

  // SayHello answered within one second.
  void ExpectServing();
  // A subscriber on 1883 receives what a second client publishes.
  void ExpectBrokerDelivers();

 private:
  std::string dir_, link_;
  std::unique_ptr<kelp::test::AmpsimProcess> sim_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<Greeter::Stub> stub_;
  int grpcPort_ = 0;
};

}  // namespace kelp::testing
