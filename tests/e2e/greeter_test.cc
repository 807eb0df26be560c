// A real gRPC client over loopback against the real kelp-amp binary.

#include <gtest/gtest.h>

#include "grpc_probe.h"
#include "kelp.grpc.pb.h"
#include "server_process.h"

namespace kelp::testing {
namespace {

// One server and one channel are shared by every test in the suite. They are made once in
// SetUpTestSuite and dropped after the last test.
class GreeterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The port is chosen before the server binds it and reaches the server through
    // KELP_AMP_GRPC_PORT.
    port = FreePort();
    server =
        new ServerProcess(ServerProcess::WithEnv({{"KELP_AMP_GRPC_PORT", std::to_string(port)}}));
    // Waiting for the startup line keeps the first test from dialing before the server listens. A
    // failed ASSERT here returns before the channel is made.
    ASSERT_TRUE(server->WaitStdout("Authentication gRPC service started")) << server->Stdout();
    channel = Connect(port);
  }
  static void TearDownTestSuite() {
    // The channel is released before the server object, and with it the server process, is
    // deleted.
    channel.reset();
    delete server;
  }
  // Sets a 10 s deadline on the caller's context and returns it, so a hung server fails the call
  // instead of stalling the test.
  static grpc::ClientContext* Ctx(grpc::ClientContext& c) {
    c.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    return &c;
  }

  static inline int port = 0;
  static inline ServerProcess* server = nullptr;
  static inline std::shared_ptr<grpc::Channel> channel;
};

TEST_F(GreeterTest, SayHelloAppendsTestAndPrintsDecodeLine) {
  auto stub = Greeter::NewStub(channel);
  // An empty name is sent too, and its reply is then just "test". Only Bob's request is checked on
  // the console.
  for (const std::string& name : {std::string("Bob"), std::string()}) {
    grpc::ClientContext ctx;
    HelloRequest req;
    req.set_name(name);
    HelloReply reply;
    ASSERT_TRUE(stub->SayHello(Ctx(ctx), req, &reply).ok());
    EXPECT_EQ(reply.message(), name + "test");
  }
  // The console line ends in \r\n and includes the name in quotes.
  EXPECT_TRUE(server->WaitStdout("Server decoderHello Request name: \"Bob\" \r\n"))
      << server->Stdout();
}

TEST_F(GreeterTest, UnknownMethodIsUnimplemented) {
  // No generated stub has this method, so it goes out as raw bytes. An empty string is a valid
  // empty request message.
  auto r = RawUnary(*channel, "/kelp.Greeter/NoSuchMethod", "");
  EXPECT_EQ(r.status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
}

// Reflection: ServerReflectionRequest{list_services: "*"} lists our service.
TEST_F(GreeterTest, ReflectionListsGreeter) {
  auto r = RawBidiFirst(*channel, "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo",
                        std::string("\x3a\x01*", 3));
  EXPECT_TRUE(r.status.ok()) << r.status.error_message();
  EXPECT_NE(r.bytes.find("kelp.Greeter"), std::string::npos);
}

// Health: HealthCheckRequest{} answers status SERVING (field 1 = 1).
TEST_F(GreeterTest, HealthServing) {
  auto r = RawUnary(*channel, "/grpc.health.v1.Health/Check", "");
  ASSERT_TRUE(r.status.ok()) << r.status.error_message();
  EXPECT_EQ(r.bytes, std::string("\x08\x01", 2));
}

// The generated code keeps negative int32 fields and unassigned enum numbers.
TEST(GreeterContract, OpenEnumAndNegativeValuesRoundTrip) {
  AmpBiquad in;
  in.set_channel(-3);
  in.set_type(static_cast<AmpBiquad::BiquadType>(8));
  in.set_ibiquad(-1);
  // The expected size is one tag byte plus ten for each negative field, and two bytes for the
  // type: 11 + 2 + 11 = 24.
  const std::string wire = in.SerializeAsString();
  AmpBiquad out;
  ASSERT_TRUE(out.ParseFromString(wire));
  EXPECT_EQ(out.channel(), -3);
  EXPECT_EQ(static_cast<int>(out.type()), 8);
  EXPECT_EQ(out.ibiquad(), -1);
  EXPECT_EQ(wire.size(), 2u + 10 + 2 + 10);  // negative int32 travels as a ten-byte varint

  SerialData empty, absent;
  empty.set_data("");
  // proto3 leaves out a string equal to its default, so a Data field set to empty serializes like
  // one never set.
  EXPECT_EQ(empty.SerializeAsString(), absent.SerializeAsString());
  // The JSON name equals the field name exactly, capital D included.
  EXPECT_EQ(SerialData::descriptor()->field(0)->name(), "Data");
  EXPECT_EQ(SerialData::descriptor()->field(0)->json_name(), "Data");
}

// Fixes the full service name and the declaration order of all 15 methods in kelp.proto.
TEST(GreeterContract, MethodTableOrder) {
  const auto* svc = Greeter::service_full_name();
  EXPECT_STREQ(svc, "kelp.Greeter");
  const char* want[] = {"SayHello",    "GetPortList",  "SerialSetName", "SerialGetName",
                        "SerialOpen",  "SerialClose",  "SerialWrite",   "SerialRead",
                        "AmpGainSet",  "AmpBiquadSet", "AmpBiquadsSet", "AmpMixerSet",
                        "AmpLimitSet", "AmpDelaySet",  "AmpFlashCmd"};
  const auto* desc = HelloRequest::descriptor()->file()->FindServiceByName("Greeter");
  ASSERT_NE(desc, nullptr);
  // The count is checked first so the loop never indexes past the descriptor's methods.
  ASSERT_EQ(desc->method_count(), 15);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(desc->method(i)->name(), want[i]);
  EXPECT_EQ(desc->file()->name(), "kelp.proto");
}

}  // namespace
}  // namespace kelp::testing
