// The embedded MQTT broker of the real server, with Debian's mosquitto clients.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "access_files.h"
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

constexpr const char* kInteropAcl = R"(topic read public/#
user alice
topic read public/#
topic deny public/secret/#
user bob
topic write public/#
)";

// What mosquitto's clients see of a broker on `port` given the password file and ACL
// above: refused logins, then what alice receives of what bob publishes (allowed,
// unwritable and unreadable topics). The SUBSCRIBE return codes are left out.
std::string Transcript(int port) {
  const std::string at = "-h 127.0.0.1 -p " + std::to_string(port) + " ";
  std::string t;
  for (const std::string login : {"", "-u alice -P wrong ", "-u mallory -P x "}) {
    const std::string out = Shell("mosquitto_pub " + at + login + "-t public/a -m x 2>&1");
    t += "login [" + login +
         "]: " + (out.find("not authorised") != std::string::npos ? "not authorised" : out) + "\n";
  }
  Subscriber alice(at + "-u alice -P 'apple pie' -t 'public/#' -t 'bob/#' -v -C 2 -W 10");
  if (!alice.WaitSubscribed()) return t + "alice not subscribed: " + alice.Messages();
  const std::string bob = "mosquitto_pub " + at + "-u bob -P b@nana -q 1 ";
  for (const std::string topic : {"bob/x", "public/secret/x", "public/a", "public/b"}) {
    Shell(bob + "-t " + topic + " -m m-" + topic + " 2>&1");
  }
  return t + alice.Messages();
}

// Debian's mosquitto clients see the same from our broker as from mosquitto itself when
// both are given the same files.
TEST(MqttE2E, AccessControlMatchesMosquitto) {
  AccessFiles files;
  const std::string pw = files.Write("passwd", "");
  ASSERT_EQ(std::system(("mosquitto_passwd -b " + pw + " alice 'apple pie' && " +
                         "mosquitto_passwd -b " + pw + " bob b@nana")
                            .c_str()),
            0);
  const std::string acl = files.Write("acl", kInteropAcl);

  const int refPort = FreePort();
  ServerProcess::Options ref;
  ref.binary = "/usr/sbin/mosquitto";
  ref.args = {
      "-c", files.Write("mosquitto.conf", "user root\nlistener " + std::to_string(refPort) +
                                              " 127.0.0.1\nallow_anonymous false\npassword_file " +
                                              pw + "\nacl_file " + acl + "\n")};
  ServerProcess mosquitto(ref);
  ASSERT_TRUE(mosquitto.WaitStderr("running")) << mosquitto.Stderr();
  const std::string expected = Transcript(refPort);

  auto opts = OnFreePort();
  opts.env["KELP_AMP_MQTT_PASSWORD_FILE"] = pw;
  opts.env["KELP_AMP_MQTT_ACL_FILE"] = acl;
  ServerProcess server(opts);
  ASSERT_TRUE(server.WaitStdout("Authentication gRPC service started")) << server.Stdout();
  EXPECT_EQ(server.Stdout().find("token error"), std::string::npos) << server.Stdout();
  EXPECT_EQ(Transcript(1883), expected);
  EXPECT_NE(expected.find("public/a m-public/a\npublic/b m-public/b\n"), std::string::npos)
      << expected;
}

}  // namespace
}  // namespace kelp::testing
