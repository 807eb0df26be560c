// The embedded MQTT broker of the real server, with Debian's mosquitto clients.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "server_process.h"

namespace kelp::testing {
namespace {

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

// mosquitto_sub with its debug lines on a pipe (line-buffered): the test reads up to the
// acknowledged subscription, publishes, then collects the message lines (the debug lines
// left out).
class Subscriber {
 public:
  explicit Subscriber(const std::string& args)
      : pipe(popen(("stdbuf -oL mosquitto_sub -d " + args + " 2>&1").c_str(), "r")) {}
  ~Subscriber() {
    if (pipe) pclose(pipe);
  }
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  // Reads until the broker has acknowledged the subscription; false when the program
  // ended first (everything it printed is in Messages()).
  bool WaitSubscribed() {
    std::string line;
    while (readLine(line)) {
      if (line.rfind("Subscribed", 0) == 0) return true;
    }
    return false;
  }
  // Every line up to the program's end that is not one of its debug lines.
  std::string Messages() {
    std::string line;
    while (readLine(line)) {
      if (line.rfind("Client ", 0) != 0 && line.rfind("Subscribed", 0) != 0) out += line;
    }
    return out;
  }

 private:
  bool readLine(std::string& line) {
    line.clear();
    char buf[512];
    while (pipe && std::fgets(buf, sizeof buf, pipe)) {
      line += buf;
      if (line.back() == '\n') return true;
    }
    if (!line.empty()) out += line;  // an unfinished last line
    return false;
  }

  FILE* pipe;
  std::string out;
};

ServerProcess::Options OnFreePort() {
  return ServerProcess::WithEnv({{"KELP_AMP_GRPC_PORT", std::to_string(FreePort())}});
}

TEST(MqttE2E, BrokerServesClientsAndTheBannerIsNotRetained) {
  ServerProcess server(OnFreePort());
  ASSERT_TRUE(server.WaitStdout("Authentication gRPC service started")) << server.Stdout();
  EXPECT_NE(server.Stdout().find(R"("message":"MQTT Serve Start :1883")"), std::string::npos);

  // A late subscriber gets no banner; two clients exchange a message.
  Subscriber sub("-h 127.0.0.1 -p 1883 -t mcu/log -t e2e/t -C 1 -W 10");
  ASSERT_TRUE(sub.WaitSubscribed()) << sub.Messages();
  Shell("mosquitto_pub -h 127.0.0.1 -p 1883 -t e2e/t -q 1 -m ping 2>&1");
  EXPECT_EQ(sub.Messages(), "ping\n");
}

TEST(MqttE2E, PortTakenByAnotherProgram) {
  // Something that is not MQTT holds 1883: it accepts and hangs up at once.
  int holder = socket(AF_INET6, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_any;
  a.sin6_port = htons(1883);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 8), 0);
  std::jthread squatter([holder](std::stop_token st) {
    while (!st.stop_requested()) {
      pollfd p{holder, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) close(accept(holder, nullptr, nullptr));
    }
  });

  ServerProcess server(OnFreePort());
  EXPECT_TRUE(server.WaitStdout("Authentication gRPC service started")) << server.Stdout();
  const std::string out = server.Stdout();
  EXPECT_NE(out.find(R"("level":"error","message":"Failed to listen on port MQTT")"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("token error "), std::string::npos) << out;
  squatter.request_stop();
  squatter.join();
  close(holder);
}

}  // namespace
}  // namespace kelp::testing
