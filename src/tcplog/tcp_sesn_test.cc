/*
 * Tests TcpSesn end to end with real TCP clients from LogClient, checking the bytes each client
 * receives and the lines the server prints to the captured console. The fixture opens a session on
 * an ephemeral port with a 300 ms write bound. Its Connect waits for the server's connected line,
 * so a following TxDlt finds the client registered. The cases cover fan-out of unframed blocks,
 * client input, disconnects, dropping a stuck client, Close, misuse errors, a busy port, the
 * management stubs and address formatting.
 */
#include "tcplog/tcp_sesn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "core/console.h"
#include "support/log_client.h"

namespace kelp::tcplog {
namespace {

using namespace std::chrono_literals;

// The exact lines the server prints when a client joins or leaves, matched against the captured
// console.
std::string Connected(const LogClient& c) { return "客户端 " + c.Addr() + " 已连接.\n"; }
std::string Disconnected(const LogClient& c) { return "客户端 " + c.Addr() + " 已断开连接.\n"; }

// A TCP session on a free port with a short write bound, and its console output.
class TcpSesnTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sesn.Open()); }

  // Connects a client and waits until the server has registered it.
  LogClient Connect(int rcvBuf = 0) {
    auto c = LogClient::Connect(sesn.Port(), rcvBuf);
    EXPECT_TRUE(c) << c.error().Message();
    // Without this wait, a block sent right after connecting could go out before the server has
    // registered the client.
    EXPECT_TRUE(cap.WaitFor(Connected(*c)));
    return std::move(*c);
  }

  console::Capture cap;
  // Port 0 keeps the suite off the fixed port, and the short write bound makes the stuck-client
  // case end quickly.
  TcpSesn sesn{TcpLogCfg{.port = 0, .writeBound = 300ms}};
};

TEST_F(TcpSesnTest, WithoutClientsEveryBlockFailsAndNothingElseHappens) {
  for (int i = 0; i < 3; ++i) {
    auto r = sesn.TxDlt(ToBytes("log"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(Error::Kind::kXport));
    EXPECT_EQ(r.error().Message(), "Tcp Clients is 0");
  }
  // A failed write prints nothing; the whole console stays empty.
  EXPECT_EQ(cap.Text(), "");
}

TEST_F(TcpSesnTest, EveryClientReceivesTheSameUnframedStreamInOrder) {
  std::vector<LogClient> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(Connect());
  const std::vector<Bytes> blocks = {
      ToBytes("first "), {}, {0x00, 0xFF, 0x0A, 0x0D}, Bytes(70000, 0x5A), ToBytes("设备日志\n")};
  Bytes stream;
  for (const auto& b : blocks) {
    ASSERT_TRUE(sesn.TxDlt(b));
    stream.insert(stream.end(), b.begin(), b.end());
  }
  for (auto& c : clients) {
    auto got = c.ReadExactly(stream.size(), 5s);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, stream);
    // A short read after the full stream proves nothing extra was sent, such as a delimiter after
    // each block.
    auto more = c.ReadSome(50ms);
    ASSERT_TRUE(more);
    EXPECT_TRUE(more->empty()) << "bytes beyond the blocks";
  }
}

TEST_F(TcpSesnTest, DataFromAClientIsPrintedAndOtherwiseIgnored) {
  LogClient c = Connect();
  ASSERT_TRUE(c.Send("hello"));
  const std::string line = "接收到客户端 " + c.Addr() + " 数据: hello\n";
  ASSERT_TRUE(cap.WaitFor(line));
  ASSERT_TRUE(sesn.TxDlt(ToBytes("after")));
  auto got = c.ReadExactly(5, 5s);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(ToString(*got), "after");
  // The console holds only the connected line and the received line, so incoming data triggers
  // neither a reply nor an error.
  EXPECT_EQ(cap.Text(), Connected(c) + line);
}

TEST_F(TcpSesnTest, ADisconnectedClientIsRemovedAndTheOthersGoOn) {
  LogClient gone = Connect();
  LogClient stays = Connect();
  const std::string addr = gone.Addr();
  gone.Close();
  ASSERT_TRUE(cap.WaitFor("客户端 " + addr + " 已断开连接.\n"));
  // The read error is printed before the disconnect; only its prefix is fixed, since the error
  // text comes from the platform.
  EXPECT_NE(cap.Text().find("接收客户端 " + addr + " 数据出错: "), std::string::npos);
  ASSERT_TRUE(sesn.TxDlt(ToBytes("still here")));
  auto got = stays.ReadExactly(10, 5s);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(ToString(*got), "still here");
}

// A client that stops reading is dropped once a block overruns the write bound; every
// healthy client receives every block, the one that failed for the stuck client
// included, whatever their order in the client map.
TEST_F(TcpSesnTest, AStuckClientIsDroppedWhileHealthyClientsGetEveryBlock) {
  // A 4096-byte receive buffer makes the stuck client's socket fill after far fewer blocks.
  LogClient stuck = Connect(4096);
  std::vector<std::unique_ptr<LogDrain>> healthy;
  for (int i = 0; i < 3; ++i) healthy.push_back(std::make_unique<LogDrain>(Connect()));

  Bytes block(64 * 1024);
  Bytes stream;
  Result<void> r = Ok();
  // Each 64 KiB block is filled with the loop index (wrapping at 256), so a lost or reordered
  // block fails the byte comparison. The loop ends at the first failed write.
  for (int n = 0; r && n < 2000; ++n) {  // at most 128 MiB, far beyond any socket buffering
    std::fill(block.begin(), block.end(), static_cast<std::uint8_t>(n));
    r = sesn.TxDlt(block);
    // The block that failed is still appended, because the healthy clients receive it as well.
    stream.insert(stream.end(), block.begin(), block.end());
  }
  ASSERT_FALSE(r) << "the stuck client was never dropped";
  EXPECT_EQ(r.error().Message(), "Tcp Clients is 0");
  EXPECT_NE(cap.Text().find(Disconnected(stuck)), std::string::npos);

  // A later block still succeeds, which shows the healthy clients stayed registered.
  ASSERT_TRUE(sesn.TxDlt(ToBytes("tail")));
  stream.insert(stream.end(), {'t', 'a', 'i', 'l'});
  for (auto& h : healthy) {
    EXPECT_EQ(cap.Text().find("客户端 " + h->Addr() + " 已断开连接."), std::string::npos);
    const Bytes got = h->Finish(stream.size());
    EXPECT_EQ(got.size(), stream.size());
    EXPECT_TRUE(got == stream) << h->Addr() << " missed or reordered data";
  }
  // The server closes the stuck client's connection and does not merely forget it.
  EXPECT_TRUE(stuck.WaitClosed(5s));
}

TEST_F(TcpSesnTest, CloseDisconnectsEveryClientAndLaterClientsGetNothing) {
  LogClient early = Connect();
  ASSERT_TRUE(sesn.Close());
  EXPECT_FALSE(sesn.IsOpen());
  EXPECT_NE(cap.Text().find(Disconnected(early)), std::string::npos);
  EXPECT_TRUE(early.WaitClosed(5s));

  // The listener goes on accepting into the forgotten manager.
  LogClient late = Connect();
  // The error is now kind kSesnClosed rather than "Tcp Clients is 0", because the session no
  // longer reaches the manager that accepted the late client.
  auto r = sesn.TxDlt(ToBytes("x"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(Error::Kind::kSesnClosed));
  auto got = late.ReadSome(100ms);
  ASSERT_TRUE(got) << got.error().Message();
  // Nothing arrives within 100 ms on the late client.
  EXPECT_TRUE(got->empty());
}

TEST_F(TcpSesnTest, OpenAndCloseReportTheirMisuse) {
  auto again = sesn.Open();
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(Error::Kind::kSesnAlreadyOpen));
  EXPECT_EQ(again.error().Message(), "Attempt to open an already-open TCP session");
  ASSERT_TRUE(sesn.Close());
  auto twice = sesn.Close();
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().Is(Error::Kind::kSesnClosed));
  EXPECT_EQ(twice.error().Message(), "Attempt to close an unopened UDP session");
}

TEST_F(TcpSesnTest, APortInUseFailsOpenWithListenErr) {
  // Reusing the first session's actual port makes the second Open fail deterministically.
  TcpSesn other{TcpLogCfg{.port = sesn.Port()}};
  auto r = other.Open();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("Listen err: ", 0), 0u) << r.error().Message();
  // The returned message ends with a space, and the printed line has a second space after the
  // prefix.
  EXPECT_EQ(r.error().Message().back(), ' ');
  EXPECT_EQ(cap.Text().rfind("Listen err:  ", 0), 0u) << cap.Text();
  EXPECT_FALSE(other.IsOpen());
  // A failed Open leaves the session closed, so a transmit fails too.
  EXPECT_FALSE(other.TxDlt(ToBytes("x")));
}

TEST_F(TcpSesnTest, ManagementOperationsAreNotCarried) {
  nmp::NmpMsg msg;
  auto rsp = sesn.TxRxMgmt(msg, 1s);
  ASSERT_FALSE(rsp);
  EXPECT_EQ(rsp.error().Message(), "Invalid operation");
  Chan<nmp::NmpRsp> rspQ(1);
  Chan<Error> errQ(1);
  // The async call itself succeeds; the error arrives through errQ, where try_recv finds it at
  // once.
  ASSERT_TRUE(sesn.TxRxMgmtAsync(msg, 1s, rspQ, errQ));
  auto err = errQ.try_recv();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message(), "Invalid operation");
  auto dlt = sesn.RxDlt();
  ASSERT_TRUE(dlt);
  EXPECT_TRUE(dlt->empty());
}

TEST(AddressText, FormatsAsTheNetworkLayerDoes) {
  struct Case {
    const char* ip;
    std::uint16_t port;
    const char* want;
  };
  // IPv4-mapped IPv6 addresses print as plain IPv4, and other IPv6 addresses print in brackets
  // before the port.
  const Case cases[] = {
      {"127.0.0.1", 3490, "127.0.0.1:3490"},
      {"::ffff:192.168.1.7", 50123, "192.168.1.7:50123"},
      {"::1", 80, "[::1]:80"},
      {"fe80::1", 1, "[fe80::1]:1"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    const auto ip = asio::ip::make_address(c.ip, ec);
    ASSERT_FALSE(ec) << c.ip;
    EXPECT_EQ(AddressText({ip, c.port}), c.want);
  }
}

}  // namespace
}  // namespace kelp::tcplog
