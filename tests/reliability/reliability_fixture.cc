/*
 * Implements the fixture helpers behind the reliability scenarios. Each test gets a fresh
 * temporary directory, a symbolic link `amp0` inside it that points at the current simulator's
 * pseudo-terminal, a server started with its gRPC port and that link path in its environment, and
 * one gRPC stub. Start must run before the call helpers, since they use the stub it creates. Each
 * call helper gives its RPC a deadline and records a non-fatal failure when the RPC itself fails,
 * then returns the reply as it stands. TearDown runs the serving and broker checks only when a
 * server exists and no fatal failure occurred, then releases stub, server and simulator and
 * deletes the directory.
 */
#include "reliability_fixture.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "grpc_probe.h"
#include "support/wire_client.h"

namespace kelp::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

void Figure(const std::string& text) { std::cout << "[ figures ] " << text << std::endl; }

long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// The code becomes the first byte of the frame. Frame(6) is a single byte of value 6, and Frame(8,
// "{...}") is byte 8 followed by the JSON text.
std::string Frame(int code, const std::string& payload) {
  return std::string(1, static_cast<char>(code)) + payload;
}

namespace {

// Sets its deadline at construction. The overloaded `operator&` makes `&c` yield the inner
// grpc::ClientContext*, so the helpers can pass `&c` where the stub expects a context.
struct Ctx {
  grpc::ClientContext ctx;
  explicit Ctx(std::chrono::seconds d) { ctx.set_deadline(std::chrono::system_clock::now() + d); }
  grpc::ClientContext* operator&() { return &ctx; }
};

}  // namespace

// mkdtemp rewrites the XXXXXX in place, so after the call `tmpl` names the created directory.
// `link_` is only a path at this point; ReplaceDevice creates it.
void ReliabilityTest::SetUp() {
  char tmpl[] = "/tmp/kelp-rel-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  link_ = dir_ + "/amp0";
}

void ReliabilityTest::TearDown() {
  // Skipped when Start never ran, when it failed before creating the server, or after a fatal
  // failure, because both checks rely on a running server and its stub.
  if (server_ && !HasFatalFailure()) {
    ExpectServing();
    ExpectBrokerDelivers();
  }
  stub_.reset();
  server_.reset();
  sim_.reset();
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing during teardown.
  fs::remove_all(dir_, ignored);
}

void ReliabilityTest::Start(const std::vector<std::string>& args) {
  // The device comes first, so the listed path already resolves to a pseudo-terminal when the
  // server reads KELP_AMP_SERIAL_PORTS.
  ReplaceDevice(args);
  grpcPort_ = FreePort();
  auto opts = ServerProcess::WithEnv(
      {{"KELP_AMP_GRPC_PORT", std::to_string(grpcPort_)}, {"KELP_AMP_SERIAL_PORTS", link_}});
  server_ = std::make_unique<ServerProcess>(opts);
  // Waits up to 60 s for the startup line. If it never appears, the assertion returns from Start
  // before `stub_` is set.
  ASSERT_TRUE(server_->WaitStdout("Authentication gRPC service started", 60s)) << server_->Stdout();
  stub_ = Greeter::NewStub(Connect(grpcPort_));
}

void ReliabilityTest::ReplaceDevice(const std::vector<std::string>& args) {
  // The old simulator is ended before a new one is launched.
  sim_.reset();
  auto sim = kelp::test::AmpsimProcess::Launch(args);
  ASSERT_TRUE(sim) << sim.error().Message();
  sim_ = std::move(*sim);
  const std::string next = link_ + ".new";
  std::error_code ec;
  // A leftover `.new` link is removed first, because create_symlink fails when its target path
  // already exists.
  fs::remove(next, ec);
  fs::create_symlink(sim_->PtyPath(), next, ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::rename(next, link_, ec);  // atomic: the listed path never goes missing
  ASSERT_FALSE(ec) << ec.message();
}

SerialStatus ReliabilityTest::Open(std::chrono::seconds deadline) {
  Ctx c(deadline);
  SerialStatus r;
  // Uses EXPECT, not ASSERT, so a failed RPC still returns `r`, and a default reply then reports a
  // false status.
  EXPECT_TRUE(stub_->SerialOpen(&c, {}, &r).ok());
  return r;
}

SerialStatus ReliabilityTest::Close(std::chrono::seconds deadline) {
  Ctx c(deadline);
  SerialStatus r;
  EXPECT_TRUE(stub_->SerialClose(&c, {}, &r).ok());
  return r;
}

AmpStatus ReliabilityTest::Mixer(int channel, std::vector<float> values) {
  Ctx c(30s);
  AmpMixer req;
  req.set_channel(channel);
  for (float v : values) req.add_output(v);
  AmpStatus r;
  EXPECT_TRUE(stub_->AmpMixerSet(&c, req, &r).ok());
  return r;
}

std::string ReliabilityTest::Read(const std::string& frame, std::chrono::seconds deadline) {
  Ctx c(deadline);
  SerialData req, r;
  req.set_data(frame);
  // On a failed RPC the data is returned empty.
  EXPECT_TRUE(stub_->SerialRead(&c, req, &r).ok());
  return r.data();
}

SerialStatus ReliabilityTest::Write(const std::string& frame, std::chrono::seconds deadline) {
  Ctx c(deadline);
  SerialData req;
  req.set_data(frame);
  SerialStatus r;
  EXPECT_TRUE(stub_->SerialWrite(&c, req, &r).ok());
  return r;
}

void ReliabilityTest::ExpectServing() {
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 1s);
  HelloRequest req;
  req.set_name("Bob");
  HelloReply rep;
  const auto start = std::chrono::steady_clock::now();
  const grpc::Status st = stub_->SayHello(&ctx, req, &rep);
  EXPECT_TRUE(st.ok()) << st.error_message();
  // The expected reply is the sent name followed by "test".
  EXPECT_EQ(rep.message(), "Bobtest");
  Figure("SayHello after the scenario: " + std::to_string(MsSince(start)) + " ms");
}

void ReliabilityTest::ExpectBrokerDelivers() {
  namespace mq = kelp::mqtt;
  auto sub = mq::WireClient::Dial(1883);
  auto pub = mq::WireClient::Dial(1883);
  // Two separate connections, so the publisher and the subscriber are distinct clients on port
  // 1883.
  ASSERT_TRUE(sub && pub);
  mq::Connect hello;
  hello.clientId = "rel-sub";
  ASSERT_TRUE(sub->Handshake(hello, 5s));
  hello.clientId = "rel-pub";
  ASSERT_TRUE(pub->Handshake(hello, 5s));
  mq::Subscribe subscribe;
  subscribe.packetId = 1;
  subscribe.topics.push_back(mq::TopicRequest{"rel/check", 0});
  ASSERT_TRUE(sub->Send(subscribe));
  auto ack = sub->Receive(5s);
  // The Suback is awaited before publishing, so the subscription is in place when the message is
  // sent.
  ASSERT_TRUE(ack && std::holds_alternative<mq::Suback>(*ack));
  mq::Publish publish;
  publish.topic = "rel/check";
  publish.payload = "still here";
  ASSERT_TRUE(pub->Send(publish));
  auto got = sub->Receive(5s);
  ASSERT_TRUE(got) << got.error().Message();
  const auto* p = std::get_if<mq::Publish>(&*got);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->payload, "still here");
}

}  // namespace kelp::testing
