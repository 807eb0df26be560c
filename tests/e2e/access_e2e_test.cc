// Access control of the gRPC port against the real binary: the token every call of ours
// must carry, the files start-up refuses, and TLS.

#include <gtest/gtest.h>

#include "access_files.h"
#include "grpc_probe.h"
#include "kelp.grpc.pb.h"
#include "server_process.h"

namespace kelp::testing {
namespace {

using namespace std::literals;

// Used as the token and searched for in server output, which must never contain it.
constexpr const char* kSecret = "s3cret-Token_42";

grpc::Status Hello(const std::shared_ptr<grpc::Channel>& ch, const std::string& authorization) {
  auto stub = Greeter::NewStub(ch);
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + 10s);
  // An empty authorization sends no metadata at all, as a client without a token would.
  if (!authorization.empty()) ctx.AddMetadata("authorization", authorization);
  HelloRequest req;
  req.set_name("Ann");
  HelloReply reply;
  return stub->SayHello(&ctx, req, &reply);
}

class TokenGate : public ::testing::Test {
 protected:
  // One server serves the whole suite. The token file ends in a newline, and the bare secret is
  // still admitted, so the newline is not part of the token.
  static void SetUpTestSuite() {
    files = new AccessFiles;
    port = FreePort();
    server = new ServerProcess(
        ServerProcess::WithEnv({{"KELP_AMP_GRPC_PORT", std::to_string(port)},
                                {"KELP_AMP_TOKEN_FILE", files->Write("token", kSecret + "\n"s)}}));
    // The tests run only after this line appears, so the port is already listening.
    ASSERT_TRUE(server->WaitStdout("Authentication gRPC service started")) << server->Stdout();
    channel = Connect(port);
  }
  static void TearDownTestSuite() {
    channel.reset();
    delete server;
    delete files;
  }

  static inline AccessFiles* files = nullptr;
  static inline int port = 0;
  static inline ServerProcess* server = nullptr;
  static inline std::shared_ptr<grpc::Channel> channel;
};

TEST_F(TokenGate, OnlyTheRightBearerTokenIsAdmitted) {
  // Only the exact secret after the Bearer scheme passes. An extra trailing character, a dropped
  // first character, a missing scheme and the Basic scheme are all refused.
  const struct {
    std::string authorization;
    grpc::StatusCode want;
  } cases[] = {
      {"", grpc::StatusCode::UNAUTHENTICATED},
      {"Bearer wrong", grpc::StatusCode::UNAUTHENTICATED},
      {"Bearer " + std::string(kSecret) + "x", grpc::StatusCode::UNAUTHENTICATED},
      {"Bearer " + std::string(kSecret).substr(1), grpc::StatusCode::UNAUTHENTICATED},
      {kSecret, grpc::StatusCode::UNAUTHENTICATED},
      {"Basic " + std::string(kSecret), grpc::StatusCode::UNAUTHENTICATED},
      {"Bearer " + std::string(kSecret), grpc::StatusCode::OK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hello(channel, c.authorization).error_code(), c.want) << c.authorization;
  }
}

// Methods served on the gRPC thread and those handed to a worker pass the same gate.
TEST_F(TokenGate, WorkerMethodsAreGatedToo) {
  auto stub = Greeter::NewStub(channel);
  // The same call is made first without the token and then with it, so the refusal comes from the
  // gate rather than from the method.
  for (const bool withToken : {false, true}) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + 10s);
    if (withToken) ctx.AddMetadata("authorization", "Bearer "s + kSecret);
    PortList reply;
    const auto s = stub->GetPortList(&ctx, google::protobuf::Empty(), &reply);
    EXPECT_EQ(s.error_code(), withToken ? grpc::StatusCode::OK : grpc::StatusCode::UNAUTHENTICATED);
  }
}

TEST_F(TokenGate, RefusalIsOneConsoleLineWithPeerAndMethodButNoSecret) {
  // The guess begins with the secret, so finding no copy of the secret in the output also shows
  // the guess was not logged.
  ASSERT_EQ(Hello(channel, "Bearer " + std::string(kSecret) + "-guess").error_code(),
            grpc::StatusCode::UNAUTHENTICATED);
  // The refusal line names the method and a peer address of the loopback client.
  ASSERT_TRUE(server->WaitStdout("gRPC call /kelp.Greeter/SayHello from ipv")) << server->Stdout();
  EXPECT_TRUE(server->WaitStdout("127.0.0.1")) << server->Stdout();
  EXPECT_EQ(server->Stdout().find(kSecret), std::string::npos) << server->Stdout();
}

TEST_F(TokenGate, HealthAndReflectionStayOpen) {
  // Neither call carries a token. Each reply is compared as raw serialized bytes.
  auto health = RawUnary(*channel, "/grpc.health.v1.Health/Check", "");
  ASSERT_TRUE(health.status.ok()) << health.status.error_message();
  EXPECT_EQ(health.bytes, std::string("\x08\x01", 2));
  auto refl =
      RawBidiFirst(*channel, "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo",
                   std::string("\x3a\x01*", 3));
  EXPECT_TRUE(refl.status.ok()) << refl.status.error_message();
  // The reflection answer names the gated service even though no token was sent.
  EXPECT_NE(refl.bytes.find("kelp.Greeter"), std::string::npos);
}

// A door meant to be closed never opens: start-up stops with a clear line instead.
TEST(AccessStartup, UnusableFilesRefuseToStart) {
  AccessFiles files;
  ASSERT_TRUE(files.MakeCertificate());
  const std::string other = files.Write("other-key.pem", "");
  // A second key, generated on its own, cannot match the certificate.
  ASSERT_EQ(std::system(("openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:prime256v1 "
                         "-out '" +
                         other + "' 2>/dev/null")
                            .c_str()),
            0);
  // Each case sets only the variables it names. The token file is refused when missing, when its
  // first line is blank, or when any group or other permission bit is set (0644 and 0640 both).
  // TLS is refused without both files, without a PEM certificate, or when the key does not match.
  const struct {
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {{{"KELP_AMP_TOKEN_FILE", "/nonexistent/token"}}, "open /nonexistent/token"},
      {{{"KELP_AMP_TOKEN_FILE", files.Write("blank", " \n\nsecond-line\n")}}, "empty first line"},
      {{{"KELP_AMP_TOKEN_FILE", files.Write("shared", kSecret, 0644)}}, "chmod 600"},
      {{{"KELP_AMP_TOKEN_FILE", files.Write("group", kSecret, 0640)}}, "chmod 600"},
      {{{"KELP_AMP_TLS_CERT", files.CertFile()}}, "needs both"},
      {{{"KELP_AMP_TLS_KEY", files.KeyFile()}}, "needs both"},
      {{{"KELP_AMP_TLS_CERT", files.Write("junk.pem", "junk")},
        {"KELP_AMP_TLS_KEY", files.KeyFile()}},
       "no PEM certificate"},
      {{{"KELP_AMP_TLS_CERT", files.CertFile()}, {"KELP_AMP_TLS_KEY", other}},
       "does not match the certificate"},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    // A fresh port per case, since each server is a new process.
    env["KELP_AMP_GRPC_PORT"] = std::to_string(FreePort());
    ServerProcess server(ServerProcess::WithEnv(env));
    // A refused start-up means exit status 1 within 20 s, a "Cannot start: " line with the reason,
    // no echo of the secret and no service-started line.
    EXPECT_EQ(server.Wait(20s), 1) << c.want << "\n" << server.Stdout();
    EXPECT_NE(server.Stdout().find("Cannot start: "), std::string::npos) << server.Stdout();
    EXPECT_NE(server.Stdout().find(c.want), std::string::npos) << server.Stdout();
    EXPECT_EQ(server.Stdout().find(kSecret), std::string::npos) << server.Stdout();
    EXPECT_EQ(server.Stdout().find("Authentication gRPC service started"), std::string::npos);
  }
}

TEST(AccessTls, TokenTravelsOverTls) {
  AccessFiles files;
  ASSERT_TRUE(files.MakeCertificate());
  const int port = FreePort();
  ServerProcess server(ServerProcess::WithEnv({{"KELP_AMP_GRPC_PORT", std::to_string(port)},
                                               {"KELP_AMP_TOKEN_FILE", files.Write("t", kSecret)},
                                               {"KELP_AMP_TLS_CERT", files.CertFile()},
                                               {"KELP_AMP_TLS_KEY", files.KeyFile()}}));
  ASSERT_TRUE(server.WaitStdout("Authentication gRPC service started")) << server.Stdout();

  grpc::SslCredentialsOptions opts;
  // The self-signed certificate is trusted as the root, and the channel connects under the name
  // localhost that the certificate carries.
  opts.pem_root_certs = files.ReadCert();
  auto secure =
      grpc::CreateChannel("localhost:" + std::to_string(port), grpc::SslCredentials(opts));
  EXPECT_TRUE(Hello(secure, "Bearer "s + kSecret).ok());
  EXPECT_EQ(Hello(secure, "").error_code(), grpc::StatusCode::UNAUTHENTICATED);
  // A plain-text client cannot talk to the TLS port at all.
  EXPECT_EQ(Hello(Connect(port), "Bearer "s + kSecret).error_code(), grpc::StatusCode::UNAVAILABLE);
}

}  // namespace
}  // namespace kelp::testing
