// Device-log forwarding through the real server: ampsim's device-log packets reach every
// TCP client of port 3490.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include "amp_fixture.h"

namespace kelp::testing {
namespace {

using namespace std::chrono_literals;

// A plain TCP client of the log port.
class LogClient {
 public:
  LogClient() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(3490);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~LogClient() { close(fd_); }
  bool Connected() const { return connected_; }
  void Send(const std::string& s) { (void)::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }

  // Reads until `n` bytes arrived or the deadline passed.
  std::string ReadN(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      const ssize_t got = recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

class DltE2E : public AmpFixture {};

TEST_F(DltE2E, PayloadsReachEveryClientAndSurviveAReopen) {
  Start({{}});
  ASSERT_TRUE(Server().WaitStdout("Authentication gRPC service started"));
  ASSERT_TRUE(Open().status());

  // No client yet: the payload is dropped with its line.
  ASSERT_TRUE(Sim().Control("dlt early"));
  EXPECT_TRUE(Server().WaitStdout("the TxDLT err:  Tcp Clients is 0\n")) << Server().Stdout();

  LogClient a, b;
  ASSERT_TRUE(a.Connected() && b.Connected());
  b.Send("hello");
  EXPECT_TRUE(Server().WaitStdout(" 数据: hello\n")) << Server().Stdout();
  std::this_thread::sleep_for(200ms);  // both clients registered
  for (const char* text : {"one", "two", "three"}) ASSERT_TRUE(Sim().Control(std::string("dlt ") + text));
  EXPECT_EQ(a.ReadN(11), "onetwothree");
  EXPECT_EQ(b.ReadN(11), "onetwothree");

  ASSERT_TRUE(Close().status());
  EXPECT_TRUE(Server().WaitStdout("dlt rx Session closed\n")) << Server().Stdout();
  ASSERT_TRUE(Open().status());
  ASSERT_TRUE(Sim().Control("dlt again"));
  EXPECT_EQ(a.ReadN(5), "again");
  EXPECT_EQ(b.ReadN(5), "again");
}

}  // namespace
}  // namespace kelp::testing
