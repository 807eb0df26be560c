// Device-log forwarding end to end below the link object: ampsim sends device-log
// packets on a pseudo-terminal, a real serial transport routes them to the device-log
// session, the forwarder writes them to real TCP clients.
#include "link/dlt_forwarder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/console.h"
#include "nmp/xact.h"
#include "support/ampsim_process.h"
#include "support/log_client.h"
#include "support/sim_link.h"

namespace kelp::link {
namespace {

using namespace std::chrono_literals;
using tcplog::LogClient;
using tcplog::SimLink;

class DltForwarderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = test::AmpsimProcess::Launch();
    ASSERT_TRUE(s) << s.error().Message();
    sim = std::move(*s);
    link = std::make_unique<SimLink>(sim->PtyPath(), serial::XportTiming{.dltTimeout = 400ms});
  }
  void TearDown() override {
    fwd.reset();
    link.reset();
  }

  // Starts forwarding as the link does: TCP side at configuration, reader on open.
  void Start(std::chrono::milliseconds readRetryPause = 100ms) {
    fwd = std::make_unique<DltForwarder>(
        *link,
        // A shallow queue, so that a test's flood outruns the TCP side soon.
        DltForwarderCfg{.tcp = {.port = 0, .writeBound = 300ms},
                        .readRetryPause = readRetryPause,
                        .queueDepth = 16});
    ASSERT_TRUE(fwd->TCPStart());
    ASSERT_NE(fwd->TcpPort(), 0);
    ASSERT_TRUE(link->Open(*fwd));
  }

  LogClient Connect(int rcvBuf = 0) {
    auto c = LogClient::Connect(fwd->TcpPort(), rcvBuf);
    EXPECT_TRUE(c) << c.error().Message();
    EXPECT_TRUE(cap.WaitFor("客户端 " + c->Addr() + " 已连接.\n"));
    return std::move(*c);
  }

  void Dlt(const std::string& text) {
    auto r = sim->Control("dlt " + text);
    ASSERT_TRUE(r) << r.error().Message();
  }

  static std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
  }

  console::Capture cap;
  std::unique_ptr<test::AmpsimProcess> sim;
  std::unique_ptr<SimLink> link;
  std::unique_ptr<DltForwarder> fwd;
};

TEST_F(DltForwarderTest, EveryClientGetsEveryPayloadFromByte14AsOneStream) {
  Start();
  LogClient a = Connect();
  LogClient b = Connect();
  LogClient talker = Connect();
  // "dlt-hex" 0x00 and 0xFF survive; a 6-byte payload is the tail of a 20-byte packet.
  ASSERT_TRUE(sim->Control("dlt-hex 00ff0d0a41"));
  Dlt("第一条|");
  Dlt("sixbyt");
  const std::string first = std::string("\x00\xff\r\nA", 5) + "第一条|sixbyt";
  for (LogClient* c : {&a, &b, &talker}) {
    auto got = c->ReadExactly(first.size(), 5s);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(ToString(*got), first);
  }

  ASSERT_TRUE(talker.Send("hello"));
  ASSERT_TRUE(cap.WaitFor("接收到客户端 " + talker.Addr() + " 数据: hello\n"));
  const std::string gone = talker.Addr();
  talker.Close();
  ASSERT_TRUE(cap.WaitFor("客户端 " + gone + " 已断开连接.\n"));

  Dlt("after");
  for (LogClient* c : {&a, &b}) {
    auto got = c->ReadExactly(5, 5s);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(ToString(*got), "after");
  }
  EXPECT_EQ(Count(cap.Text(), "the TxDLT err:"), 0u) << cap.Text();
}

TEST_F(DltForwarderTest, WithoutClientsPayloadsAreDroppedAndLaterClientsGetOnlyLaterOnes) {
  Start();
  for (const char* t : {"lost1", "lost2", "lost3"}) Dlt(t);
  const std::string dropped = "the TxDLT err:  Tcp Clients is 0\n";
  ASSERT_TRUE(cap.WaitFor(dropped + dropped + dropped));
  LogClient late = Connect();
  Dlt("kept");
  auto got = late.ReadExactly(4, 5s);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(ToString(*got), "kept");
  auto more = late.ReadSome(100ms);
  ASSERT_TRUE(more) << more.error().Message();
  EXPECT_TRUE(more->empty());
  EXPECT_EQ(Count(cap.Text(), dropped), 3u);
}

// Closing the link ends the reader with "Session closed"; the clients stay and get the
// device log of the next open period. The long retry pause shows that opening again
// does not wait for the old reader's pause. The read time-out is long too: a time-out
// before the close would put the reader into its pause, where the close finds no read
// to end.
TEST_F(DltForwarderTest, ClientsStayAcrossCloseAndGetTheNextOpenPeriodsLog) {
  link = std::make_unique<SimLink>(sim->PtyPath(), serial::XportTiming{.dltTimeout = 60s});
  Start(30s);
  LogClient c = Connect();
  Dlt("before");
  ASSERT_TRUE(c.ReadExactly(6, 5s));

  link->Close();
  ASSERT_TRUE(cap.WaitFor("dlt rx Session closed\n"));
  ASSERT_TRUE(link->Open(*fwd));
  Dlt("again");
  auto got = c.ReadExactly(5, 5s);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(ToString(*got), "again");
  EXPECT_EQ(Count(cap.Text(), "已断开连接"), 0u) << cap.Text();
  EXPECT_EQ(Count(cap.Text(), "dlt rx Session closed\n"), 1u) << cap.Text();
}

TEST_F(DltForwarderTest, QuietDeviceGivesTimeOutLinesAndReadingGoesOn) {
  Start();
  ASSERT_TRUE(cap.WaitFor("dlt rx RxCoap() timed out\ndlt rx RxCoap() timed out\n"));
  LogClient c = Connect();
  Dlt("late");
  auto got = c.ReadExactly(4, 5s);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(ToString(*got), "late");
}

TEST_F(DltForwarderTest, DltStartRefusesAClosedLink) {
  fwd = std::make_unique<DltForwarder>(*link, DltForwarderCfg{.tcp = {.port = 0}});
  auto r = fwd->DltStart();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Device is close");
  EXPECT_EQ(link->DltSesn(), nullptr);
}

// A client that stops reading holds the TCP side for at most the write bound, then it is
// dropped. Meanwhile the device log is dropped here (and counted), never held on the
// serial line: the healthy client gets whole payloads in order, and management
// exchanges go on.
TEST_F(DltForwarderTest, AStuckClientIsDroppedWhileOthersAndManagementGoOn) {
  Start();
  LogClient stuck = Connect(4096);
  tcplog::LogDrain healthy(Connect());

  const std::string dropLine = "客户端 " + stuck.Addr() + " 已断开连接.\n";
  std::vector<std::string> payloads;
  for (int i = 0; i < 5000 && cap.Text().find(dropLine) == std::string::npos; ++i) {
    // ampsim gives up a write that the server does not read within 500 ms.
    SCOPED_TRACE("the serial link stalled behind the device log");
    payloads.push_back(fmt::format("{:05}", i) + std::string(3995, 'x'));
    Dlt(payloads.back());
    if (HasFatalFailure()) return;
  }
  ASSERT_TRUE(cap.WaitFor(dropLine, 0ms)) << "the stuck client was never dropped";
  EXPECT_TRUE(cap.WaitFor("payloads dropped, the TCP clients are behind\n", 0ms)) << cap.Text();
  std::this_thread::sleep_for(300ms);  // the queues drain into the healthy client
  Dlt("end");
  const std::string got = ToString(healthy.Finish(payloads.size() * 4000 + 3, 2s));
  ASSERT_TRUE(got.ends_with("end")) << got.size();
  std::size_t next = 0;
  for (std::size_t at = 0; at + 3 < got.size(); at += 4000) {
    const std::string piece = got.substr(at, 4000);
    while (next < payloads.size() && payloads[next] != piece) ++next;
    ASSERT_LT(next, payloads.size()) << "payload at byte " << at << " is torn or out of order";
    ++next;
  }
  EXPECT_EQ(Count(cap.Text(), "已断开连接"), 1u);

  auto mgmt = link->sx.BuildSesn(nmp::SesnCfg{nmp::MgmtProto::kNmp});
  ASSERT_TRUE(mgmt->Open());
  nmp::VersionReadCmd cmd;
  auto version = cmd.Run(*mgmt);
  ASSERT_TRUE(version) << version.error().Message();
  (void)mgmt->Close();
}

// A client that reads, but far slower than the device logs, is never dropped (each
// block fits the write bound), so the TCP side stays behind for as long as the flood
// lasts. The serial line must not wait for it: every management exchange beside the
// flood succeeds and ampsim's every write is read at once.
TEST_F(DltForwarderTest, ASlowClientNeverHoldsUpManagementBesideAFlood) {
  Start();
  LogClient slow = Connect(4096);
  std::atomic<bool> flooding{true};
  std::jthread reader([&] {
    char buf[256];
    while (flooding) {  // about 13 kB/s
      (void)::recv(slow.Fd(), buf, sizeof buf, MSG_DONTWAIT);
      std::this_thread::sleep_for(20ms);
    }
  });
  std::atomic<int> refused{0};
  std::jthread flood([&] {
    const std::string text = "dlt " + std::string(1000, 'f');
    while (flooding) {
      if (!sim->Control(text)) ++refused;
    }
  });
  // The TCP side is behind once payloads are dropped (or, were the serial reader held,
  // after this wait).
  EXPECT_TRUE(cap.WaitFor("payloads dropped, the TCP clients are behind\n", 5s));

  auto mgmt = link->sx.BuildSesn(nmp::SesnCfg{nmp::MgmtProto::kNmp});
  ASSERT_TRUE(mgmt->Open());
  for (int i = 0; i < 6; ++i) {
    nmp::VersionReadCmd cmd;
    auto version = cmd.Run(*mgmt);
    EXPECT_TRUE(version) << i << ": " << version.error().Message();
  }
  (void)mgmt->Close();
  flooding = false;
  flood.join();
  reader.join();
  EXPECT_EQ(refused, 0) << "ampsim's writes were not read within its bound";
  EXPECT_EQ(Count(cap.Text(), "已断开连接"), 0u) << "the slow client was dropped";
}

}  // namespace
}  // namespace kelp::link
