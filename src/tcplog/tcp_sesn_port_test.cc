// Binds the system's fixed log port; registered with its port lock.
#include <gtest/gtest.h>

#include "core/console.h"
#include "support/log_client.h"
#include "tcplog/tcp_sesn.h"

namespace kelp::tcplog {
namespace {

using namespace std::chrono_literals;

TEST(TcpSesnFixedPort, ServesPort3490ByDefault) {
  console::Capture cap;
  TcpSesn sesn;
  ASSERT_TRUE(sesn.Open());
  EXPECT_EQ(sesn.Port(), 3490);
  auto c = LogClient::Connect(3490);
  ASSERT_TRUE(c) << c.error().Message();
  ASSERT_TRUE(cap.WaitFor("客户端 " + c->Addr() + " 已连接.\n"));
  ASSERT_TRUE(sesn.TxDlt(ToBytes("dlt")));
  auto got = c->ReadExactly(3, 5s);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(ToString(*got), "dlt");
}

}  // namespace
}  // namespace kelp::tcplog
