// Device-log forwarding through the real server: ampsim's device-log packets reach every
// TCP client of port 3490.

#include <sys/socket.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "amp_fixture.h"
#include "core/bytes.h"
#include "support/log_client.h"

namespace kelp::testing {
namespace {

using namespace std::chrono_literals;

class DltE2E : public AmpFixture {};

TEST_F(DltE2E, PayloadsReachEveryClientAndSurviveAReopen) {
  Start({{}});
  ASSERT_TRUE(Server().WaitStdout("Authentication gRPC service started"));
  ASSERT_TRUE(Open().status());

  // No client yet: the payload is dropped with its line.
  ASSERT_TRUE(Sim().Control("dlt early"));
  EXPECT_TRUE(Server().WaitStdout("the TxDLT err:  Tcp Clients is 0\n")) << Server().Stdout();

  auto a = tcplog::LogClient::Connect(3490);
  auto b = tcplog::LogClient::Connect(3490);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(b->Send("hello"));
  EXPECT_TRUE(Server().WaitStdout(" 数据: hello\n")) << Server().Stdout();
  for (auto* c : {&*a, &*b}) {  // the server registers a client as it prints this line
    ASSERT_TRUE(Server().WaitStdout("客户端 " + c->Addr() + " 已连接.\n")) << Server().Stdout();
  }
  for (const char* text : {"one", "two", "three"})
    ASSERT_TRUE(Sim().Control(std::string("dlt ") + text));
  for (auto* c : {&*a, &*b}) {
    auto got = c->ReadExactly(11, 10s);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(ToString(*got), "onetwothree");
  }

  ASSERT_TRUE(Close().status());
  // The reader prints "dlt rx Session closed" only when the close ends a read under way;
  // one that is between two reads (just forwarding "three", on a busy machine) ends at
  // its next pass without a word. The session's close always shows.
  EXPECT_TRUE(Server().WaitStdout("Close dltSesn !!!\n")) << Server().Stdout();
  ASSERT_TRUE(Open().status());
  ASSERT_TRUE(Sim().Control("dlt again"));
  for (auto* c : {&*a, &*b}) {
    auto got = c->ReadExactly(5, 10s);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(ToString(*got), "again");
  }
}

// The device log floods while log clients never read (and one reads slowly): the
// server drops device-log packets with a count on its console instead of leaving the
// serial line unread, so device-information requests beside the flood all succeed and
// ampsim's every write is taken at once.
TEST_F(DltE2E, ClientsThatDoNotReadNeverHoldUpDeviceInformation) {
  Start({{}});
  ASSERT_TRUE(Server().WaitStdout("Authentication gRPC service started"));
  ASSERT_TRUE(Open().status());

  std::vector<tcplog::LogClient> stuck;
  for (int i = 0; i < 20; ++i) {
    auto c = tcplog::LogClient::Connect(3490, 4096);
    ASSERT_TRUE(c) << c.error().Message();
    ASSERT_TRUE(Server().WaitStdout("客户端 " + c->Addr() + " 已连接.\n")) << Server().Stdout();
    stuck.push_back(std::move(*c));
  }
  auto slow = tcplog::LogClient::Connect(3490, 4096);
  ASSERT_TRUE(slow) << slow.error().Message();
  ASSERT_TRUE(Server().WaitStdout("客户端 " + slow->Addr() + " 已连接.\n")) << Server().Stdout();

  std::atomic<bool> flooding{true};
  std::jthread reader([&] {
    char buf[256];
    while (flooding) {  // about 13 kB/s
      (void)::recv(slow->Fd(), buf, sizeof buf, MSG_DONTWAIT);
      std::this_thread::sleep_for(20ms);
    }
  });
  std::atomic<int> refused{0};
  std::jthread flood([&] {
    const std::string text = "dlt " + std::string(1000, 'f');
    while (flooding) {
      if (!Sim().Control(text)) ++refused;
    }
  });
  EXPECT_TRUE(Server().WaitStdout("payloads dropped, the TCP clients are behind\n", 10s));

  for (int i = 0; i < 6; ++i) {
    const std::string info = Read(std::string("\x08") + R"({"method":"info","type":"read"})");
    EXPECT_NE(info.find(R"("rc":0)"), std::string::npos) << i << ": " << info;
  }
  flooding = false;
  flood.join();
  reader.join();
  EXPECT_EQ(refused, 0) << "ampsim's writes were not read within its bound";
}

}  // namespace
}  // namespace kelp::testing
