// Device-log forwarding through the real server: ampsim's device-log packets reach every
// TCP client of port 3490.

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

}  // namespace
}  // namespace kelp::testing
