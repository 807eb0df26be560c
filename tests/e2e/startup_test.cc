// The real kelp-amp binary: configuration, start-up lines, exit statuses and signals.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "server_process.h"

namespace kelp::testing {
namespace {

const std::string kTs = R"("ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?Z")";

bool Listening(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

std::string StartedLine(const std::string& port) {
  return R"({"level":"info","message":"Authentication gRPC service started, exposed port )" + port +
         "\"";
}

// Both variables unset (or the port empty): port 5001 and level info.
TEST(Startup, DefaultsListenOn5001) {
  for (bool emptyPort : {false, true}) {
    ServerProcess::Options o;
    if (emptyPort) o.env["KELP_AMP_GRPC_PORT"] = "";
    ServerProcess p(o);
    ASSERT_TRUE(p.WaitStdout(StartedLine("5001"))) << p.Stdout() << p.Stderr();
    EXPECT_TRUE(Listening(5001));
    EXPECT_EQ(p.Stdout().find(R"("level":"debug")"), std::string::npos);
    const std::regex line(
        "\\{\"level\":\"info\",\"message\":\"Authentication gRPC service started, exposed port "
        "5001\"," +
        kTs + "\\}\n");
    std::smatch m;
    const std::string out = p.Stdout();
    EXPECT_TRUE(std::regex_search(out, m, line)) << out;
  }
}

TEST(Startup, LevelTextIsCaseInsensitive) {
  const std::string port = std::to_string(FreePort());
  ServerProcess p(
      ServerProcess::WithEnv({{"KELP_AMP_LOG_LEVEL", "DEBUG"}, {"KELP_AMP_GRPC_PORT", port}}));
  EXPECT_TRUE(p.WaitStdout(StartedLine(port))) << p.Stdout() << p.Stderr();
}

TEST(Startup, UnknownLevelExitsWithDatedErrorOnStderr) {
  const int port = FreePort();
  ServerProcess p(ServerProcess::WithEnv(
      {{"KELP_AMP_LOG_LEVEL", "verbose"}, {"KELP_AMP_GRPC_PORT", std::to_string(port)}}));
  EXPECT_EQ(p.Wait(), 1);
  const std::regex want(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \{"level":"error","message":"unrecognized log level: verbose",)" +
      kTs + "\\}\n");
  p.WaitStderr("\n");
  EXPECT_TRUE(std::regex_match(p.Stderr(), want)) << p.Stderr();
  EXPECT_EQ(p.Stdout(), "");
  EXPECT_FALSE(Listening(port));
}

TEST(Startup, PortInUseOrInvalidExitsWithStatus1) {
  int holder = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t len = sizeof a;
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string busy = std::to_string(ntohs(a.sin6_port));

  for (const std::string& port : {busy, std::string("not-a-port")}) {
    ServerProcess p(ServerProcess::WithEnv({{"KELP_AMP_GRPC_PORT", port}}));
    EXPECT_EQ(p.Wait(), 1) << port;
    const std::string want =
        R"({"level":"error","message":"Failed to listen on port )" + port + ": ";
    EXPECT_NE(p.Stdout().find(want), std::string::npos) << p.Stdout();
    EXPECT_EQ(p.Stdout().find("Authentication gRPC service started"), std::string::npos);
  }
  close(holder);
}

// Ctrl+C, and SIGTERM (what service managers send), end the run the same way.
TEST(Startup, InterruptEndsWithTerminationLineAndStatus0) {
  for (const int sig : {SIGINT, SIGTERM}) {
    const std::string port = std::to_string(FreePort());
    ServerProcess p(ServerProcess::WithEnv({{"KELP_AMP_GRPC_PORT", port}}));
    ASSERT_TRUE(p.WaitStdout(StartedLine(port)));
    p.Signal(sig);
    ASSERT_EQ(p.Wait(), 0) << sig;
    p.WaitStdout("Main defer start");
    const std::string out = p.Stdout();
    const std::regex tail(
        "\\{\"level\":\"error\",\"message\":\"Authentication service terminated: interrupt\"," +
        kTs + "\\}\nMain defer start$");
    EXPECT_TRUE(std::regex_search(out, tail)) << sig << "\n" << out;
  }
}

// With port 1883 held by a program that accepts connections and never answers, start-up
// waits for the console publisher's connect time-out. An interrupt meanwhile ends the
// process at once, as an uncaught interrupt does, instead of being held back.
TEST(Startup, InterruptDuringStartUpEndsTheProcess) {
  int holder = socket(AF_INET6, SOCK_STREAM, 0);
  const int yes = 1;
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  a.sin6_port = htons(1883);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 16), 0);
  const std::string port = std::to_string(FreePort());
  ServerProcess p(ServerProcess::WithEnv({{"KELP_AMP_GRPC_PORT", port}}));
  ASSERT_TRUE(p.WaitStdout("Failed to listen on port MQTT"));
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(), -SIGINT);
  EXPECT_EQ(p.Stdout().find("Authentication gRPC service started"), std::string::npos);
  close(holder);
}

// On a host without IPv6 the server listens on every IPv4 address instead.
TEST(Startup, HostWithoutIpv6ServesOverIpv4) {
  const std::string port = std::to_string(FreePort());
  auto opts = ServerProcess::WithEnv({{"KELP_AMP_GRPC_PORT", port}});
  opts.withoutIpv6 = true;
  ServerProcess p(opts);
  ASSERT_TRUE(p.WaitStdout(StartedLine(port))) << p.Stdout();
  EXPECT_TRUE(Listening(std::stoi(port)));
  EXPECT_EQ(p.Stdout().find("Failed to listen"), std::string::npos) << p.Stdout();
}

// The local addresses that listen on `port` (from the kernel's tables): "0.0.0.0" and
// "::" for the wildcards, IPv4 addresses dotted, also where an IPv6 socket listens on
// one as ::ffff:a.b.c.d (as gRPC's do).
std::set<std::string> ListenAddresses(int port) {
  std::set<std::string> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state;
      row >> slot >> local >> remote >> state;
      const auto colon = local.find(':');
      if (state != "0A" || std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
      std::string hex = local.substr(0, colon);
      // The kernel prints the IPv6 address as four host-order words: ::ffff:a.b.c.d is
      // zeros, 0000FFFF, then the IPv4 word.
      if (hex.size() == 32 && hex.starts_with("0000000000000000FFFF0000")) hex = hex.substr(24);
      if (hex.size() == 8) {
        in_addr a{static_cast<in_addr_t>(std::stoul(hex, nullptr, 16))};
        out.insert(inet_ntoa(a));
      } else {
        out.insert(hex == std::string(32, '0') ? "::" : hex);
      }
    }
  }
  return out;
}

// KELP_AMP_LISTEN applies to all three listeners (gRPC, device log, MQTT); a specific
// address comes with loopback, where the server's own MQTT client connects.
TEST(Startup, ListenSettingBindsTheChosenAddresses) {
  const struct {
    const char* value;
    std::set<std::string> addresses;
  } cases[] = {
      {"loopback", {"127.0.0.1"}},
      {"127.0.0.2", {"127.0.0.2", "127.0.0.1"}},
  };
  for (const auto& c : cases) {
    const std::string port = std::to_string(FreePort());
    ServerProcess p(
        ServerProcess::WithEnv({{"KELP_AMP_GRPC_PORT", port}, {"KELP_AMP_LISTEN", c.value}}));
    ASSERT_TRUE(p.WaitStdout(StartedLine(port))) << p.Stdout() << p.Stderr();
    for (const int listener : {std::stoi(port), 1883, 3490})
      EXPECT_EQ(ListenAddresses(listener), c.addresses) << c.value << " port " << listener;
    EXPECT_EQ(p.Stdout().find("token error"), std::string::npos) << p.Stdout();
    EXPECT_NE(p.Stdout().find(R"("message":"MQTT Serve Start :1883")"), std::string::npos);
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(), 0);
  }
}

TEST(Startup, UnknownListenSettingExitsWithStatus1) {
  ServerProcess p(ServerProcess::WithEnv({{"KELP_AMP_LISTEN", "lan"}}));
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_NE(p.Stderr().find("KELP_AMP_LISTEN=lan: not \"all\", \"loopback\" or an IP address"),
            std::string::npos)
      << p.Stderr();
}

}  // namespace
}  // namespace kelp::testing
