/*
 * Launches one simulator per argument list and joins their port names with commas into the
 * server's serial port variable. It then starts the server on a gRPC port and keeps a stub
 * connected to it. Each wrapper makes one call under a 30 s deadline, records a failed RPC as a
 * test failure and returns the reply message.
 */
#include "amp_fixture.h"

#include <thread>

#include "grpc_probe.h"

namespace kelp::testing {
namespace {

struct Ctx {
  grpc::ClientContext ctx;
  Ctx() { ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30)); }
  // Overloading & lets &c pass straight to a stub method as the ClientContext pointer.
  grpc::ClientContext* operator&() { return &ctx; }
};

}  // namespace

void AmpFixture::Start(const std::vector<std::vector<std::string>>& sims) {
  std::string ports;
  for (const auto& args : sims) {
    auto sim = kelp::test::AmpsimProcess::Launch(args);
    // ASSERT returns from Start at once, so no server is started when a simulator fails to launch.
    ASSERT_TRUE(sim) << sim.error().Message();
    // sims_.size() before the push is this simulator's index: 0 for the first.
    ports += (ports.empty() ? "" : ",") + PortName((*sim)->PtyPath(), sims_.size());
    sims_.push_back(std::move(*sim));
  }
  StartServer(ports);
}

// The default ignores the index and names each port by its pseudo-terminal path.
std::string AmpFixture::PortName(const std::string& ptyPath, std::size_t) { return ptyPath; }

ServerProcess::Options AmpFixture::ServerOptions() { return {}; }

void AmpFixture::StartServer(const std::string& ports, int grpcPort) {
  // A grpcPort of 0 picks a free port; the port actually used is kept in grpcPort_.
  const int port = grpcPort != 0 ? grpcPort : FreePort();
  grpcPort_ = port;
  auto opts = ServerOptions();
  opts.env["KELP_AMP_GRPC_PORT"] = std::to_string(port);
  // With no ports the variable is removed from the server's environment instead of being set
  // empty.
  if (ports.empty())
    opts.unset.push_back("KELP_AMP_SERIAL_PORTS");
  else
    opts.env["KELP_AMP_SERIAL_PORTS"] = ports;
  server_ = std::make_unique<ServerProcess>(opts);
  ASSERT_TRUE(server_->WaitStdout("Authentication gRPC service started")) << server_->Stdout();
  stub_ = Greeter::NewStub(Connect(port));
}

SerialStatus AmpFixture::Open() {
  Ctx c;
  SerialStatus r;
  EXPECT_TRUE(stub_->SerialOpen(&c, {}, &r).ok());
  return r;
}

SerialStatus AmpFixture::Close() {
  Ctx c;
  SerialStatus r;
  EXPECT_TRUE(stub_->SerialClose(&c, {}, &r).ok());
  return r;
}

AmpStatus AmpFixture::Mixer(int channel, std::vector<float> values) {
  Ctx c;
  AmpMixer req;
  req.set_channel(channel);
  for (float v : values) req.add_output(v);
  AmpStatus r;
  EXPECT_TRUE(stub_->AmpMixerSet(&c, req, &r).ok());
  return r;
}

AmpStatus AmpFixture::Biquad(int channel, int stage, int freq, float gain, float q, int type) {
  Ctx c;
  AmpBiquad req;
  req.set_channel(channel);
  req.set_ibiquad(stage);
  req.set_frequency(freq);
  req.set_gain(gain);
  req.set_quality(q);
  req.set_type(static_cast<AmpBiquad::BiquadType>(type));
  AmpStatus r;
  EXPECT_TRUE(stub_->AmpBiquadSet(&c, req, &r).ok());
  return r;
}

AmpStatus AmpFixture::Flash(const std::string& cmd) {
  Ctx c;
  AmpFlash req;
  req.set_cmd(cmd);
  AmpStatus r;
  EXPECT_TRUE(stub_->AmpFlashCmd(&c, req, &r).ok());
  return r;
}

std::string AmpFixture::Read(const std::string& frame) {
  Ctx c;
  SerialData req, r;
  req.set_data(frame);
  EXPECT_TRUE(stub_->SerialRead(&c, req, &r).ok());
  return r.data();
}

SerialStatus AmpFixture::Write(const std::string& frame) {
  Ctx c;
  SerialData req;
  req.set_data(frame);
  SerialStatus r;
  EXPECT_TRUE(stub_->SerialWrite(&c, req, &r).ok());
  return r;
}

std::vector<kelp::test::LoggedRequest> AmpFixture::LogShows(std::size_t sim) {
  std::vector<kelp::test::LoggedRequest> out;
  for (auto& r : Sim(sim).Requests())
    if (r.Ogi() == std::tuple{2, 65, 0}) out.push_back(r);
  return out;
}

std::vector<kelp::test::LoggedRequest> AmpFixture::WaitLogShows(std::size_t n, std::size_t sim) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto found = LogShows(sim);
  // Polls every 20 ms for up to 10 s. It returns what it has even when fewer than n requests
  // arrived, so the caller's size check reports the shortfall.
  while (found.size() < n && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    found = LogShows(sim);
  }
  return found;
}

}  // namespace kelp::testing
