// kelpctl against a server that wants a token, and one that speaks TLS.

#include <gtest/gtest.h>

#include "access_files.h"
#include "server_process.h"

namespace kelp::testing::kelpctl_access {
namespace {

using namespace std::chrono_literals;

// Runs the kelpctl binary as a child process against one server that requires a token and speaks
// TLS, then checks the exit code, the standard output and the single error line. SetUpTestSuite
// starts that server once for the whole suite. Each test builds its arguments with Hello, which
// points kelpctl at the server's port and certificate, and runs them through Kelpctl, which waits
// for the exit and drains both pipes before reading them. The token reaches kelpctl either through
// --token-file or through the KELP_AMP_TOKEN_FILE variable, which Kelpctl otherwise removes from
// the child's environment.
constexpr int kDone = 0, kWrongArgs = 2, kUnauthenticated = 5;
// The secret the server holds; the refusal test checks that no error line ever repeats it.
constexpr const char* kSecret = "kelpctl-token-7";

// code stays -1 when kelpctl does not end within the 60 s that Kelpctl waits.
struct CtlOutcome {
  int code = -1;
  std::string out, err;
};

// Waits up to 60 s for the exit, then up to 10 s for the output to close. A process that never
// ends yields code -1 together with whatever output had been read.
CtlOutcome Kelpctl(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  ServerProcess::Options o;
  o.binary = KELPCTL_BINARY;
  o.args = std::move(args);
  o.env = std::move(env);
  o.unset.push_back("KELP_AMP_TOKEN_FILE");  // unless `env` sets it: that comes after
  ServerProcess p(o);
  const auto code = p.Wait(60s);
  p.WaitStdout("\x01", 10s);  // returns once the output pipes closed
  return {code.value_or(-1), p.Stdout(), p.Stderr()};
}

class KelpctlAccess : public ::testing::Test {
 protected:
  // A failed ASSERT returns from this function early; TearDownTestSuite then deletes whatever was
  // made, and deleting a still-null server does nothing.
  static void SetUpTestSuite() {
    files = new AccessFiles;
    ASSERT_TRUE(files->MakeCertificate());
    port = FreePort();
    server = new ServerProcess(
        ServerProcess::WithEnv({{"KELP_AMP_GRPC_PORT", std::to_string(port)},
                                {"KELP_AMP_TOKEN_FILE", files->Write("token", kSecret)},
                                {"KELP_AMP_TLS_CERT", files->CertFile()},
                                {"KELP_AMP_TLS_KEY", files->KeyFile()}}));
    // Waits for the server's start line before any test runs, and prints its output on failure.
    ASSERT_TRUE(server->WaitStdout("Authentication gRPC service started")) << server->Stdout();
  }
  static void TearDownTestSuite() {
    delete server;
    delete files;
  }
  // Always calls hello with the name Ann and names the server's own certificate as the CA, so the
  // expected reply is Anntest. The extra options go after the command.
  static std::vector<std::string> Hello(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--server", "localhost:" + std::to_string(port),
                                     "--tls-ca", files->CertFile(),
                                     "hello",    "Ann"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  static inline AccessFiles* files = nullptr;
  static inline int port = 0;
  static inline ServerProcess* server = nullptr;
};

TEST_F(KelpctlAccess, TokenFromOptionOrEnvironment) {
  // The file holds the secret followed by CR LF and kelpctl still succeeds, so the line end is not
  // taken as part of the token.
  const auto right = files->Write("mine", std::string(kSecret) + "\r\n");
  CtlOutcome r = Kelpctl(Hello({"--token-file", right}));
  EXPECT_EQ(r.code, kDone) << r.err;
  EXPECT_EQ(r.out, "Anntest\n");
  // The same file, given by environment variable instead of by option.
  r = Kelpctl(Hello({}), {{"KELP_AMP_TOKEN_FILE", right}});
  EXPECT_EQ(r.code, kDone) << r.err;
  EXPECT_EQ(r.out, "Anntest\n");
}

TEST_F(KelpctlAccess, RefusedTokenHasItsOwnExitCodeAndOneLine) {
  // A missing token and a wrong one are refused by the server (exit 5). A missing file or a blank
  // first line is refused by kelpctl itself as bad arguments (exit 2), naming the path or the
  // fault.
  const struct {
    std::vector<std::string> extra;
    int code;
    std::string errPart;
  } cases[] = {
      {{}, kUnauthenticated, "wants a token"},
      {{"--token-file", files->Write("wrong", "not-it")},
       kUnauthenticated,
       "does not accept the token"},
      {{"--token-file", "/nonexistent/token"}, kWrongArgs, "/nonexistent/token"},
      {{"--token-file", files->Write("blank", "\n")}, kWrongArgs, "empty first line"},
  };
  for (const auto& c : cases) {
    const CtlOutcome r = Kelpctl(Hello(c.extra));
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.err.rfind("kelpctl: ", 0), 0u) << r.err;
    // Exactly one newline means one error line; the next checks require the expected wording and
    // no trace of the secret.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.errPart), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(kSecret), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace kelp::testing::kelpctl_access
