#include "serial/serial_xport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/console.h"
#include "platform/port_list.h"
#include "platform/pty.h"
#include "serial/base64.h"
#include "support/pty_device.h"

namespace kelp::serial {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::PtyDevice;

XportTiming fastTiming() { return XportTiming{kLinePause, 5ms, 200ms}; }

const Bytes kVersionReq = {0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x5A, 0x00, 0xA0};

TEST(SerialXport, StartStopLifecycle) {
  PtyDevice dev;
  SerialXport sx(XportCfg{dev.Path()}, fastTiming());
  EXPECT_TRUE(sx.Stop());  // stopped: nothing to do
  ASSERT_TRUE(sx.Start());
  EXPECT_TRUE(sx.IsStart());
  auto again = sx.Start();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "Already started");
  EXPECT_TRUE(sx.Stop());
  EXPECT_FALSE(sx.IsStart());
  auto nil = sx.Tx(kVersionReq);
  ASSERT_FALSE(nil);
  EXPECT_EQ(nil.error().Message(), "sx port is nil\r\n");
  ASSERT_TRUE(sx.Start());
  EXPECT_TRUE(sx.Stop());

  sx.SetPort("/dev/kelp-no-such-port");
  EXPECT_EQ(sx.GetPort(), "/dev/kelp-no-such-port");
  EXPECT_FALSE(sx.Start());
  EXPECT_FALSE(sx.IsStart());
}

// The device stops reading: a send fails after the write bound instead of holding the
// transport lock for ever, so the rest of the link (its watchdog, Stop) goes on.
TEST(SerialXport, ASendTheDeviceDoesNotTakeFailsAfterTheWriteBound) {
  auto pty = platform::Pty::Open();  // nobody reads its other end
  ASSERT_TRUE(pty) << pty.error().Message();
  XportTiming timing = fastTiming();
  timing.writeBound = 100ms;
  SerialXport sx(XportCfg{(*pty)->SlavePath()}, timing);
  ASSERT_TRUE(sx.Start());
  const Bytes line(127, 'x');
  Result<void> sent = Ok();
  for (int i = 0; i < 100000 && sent; ++i) sent = sx.TxRaw(line);
  ASSERT_FALSE(sent) << "the device's buffer never filled";
  EXPECT_NE(sent.error().Message().find(": timed out ("), std::string::npos)
      << sent.error().Message();
  EXPECT_FALSE(sx.Tx(kVersionReq));  // the lock is free; the next send ends the same way
  EXPECT_TRUE(sx.Stop());
}

TEST(SerialXport, WritesTheFramedLines) {
  PtyDevice dev;
  SerialXport sx(XportCfg{dev.Path()}, fastTiming());
  ASSERT_TRUE(sx.Start());
  ASSERT_TRUE(sx.Tx(kVersionReq));
  Bytes ninety(90, 0x5A);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(sx.Tx(ninety));
  // The second line of a packet waits for the line pause (20 ms by default).
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  EXPECT_EQ(XportTiming{}.linePause, 20ms);
  ASSERT_TRUE(dev.WaitLines(3));
  const auto lines = dev.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text,
            "\x09\x06"
            "CwAAAAEAAQBaAKDVPg==");
  EXPECT_EQ(lines[1].text.size(), 126u);
  EXPECT_EQ(lines[1].text.substr(0, 2), "\x09\x06");
  EXPECT_EQ(lines[2].text.size(), 6u);
  EXPECT_EQ(lines[2].text.substr(0, 2), "\x14\x04");
}

TEST(SerialXport, UnmarkedLinesReachTheConsoleHook) {
  PtyDevice dev;
  SerialXport sx(XportCfg{dev.Path()}, fastTiming());
  Chan<std::string> got(8);
  sx.SetConsoleLineHook([&](ByteView l) { got.send(std::string(l.begin(), l.end())); });
  ASSERT_TRUE(sx.Start());
  dev.Raw("boot ok\r\nversion D4460\n");
  EXPECT_EQ(got.recv_for(10s), "boot ok");
  EXPECT_EQ(got.recv_for(10s), "version D4460");
  ASSERT_TRUE(sx.TxRaw(ToBytes("ver\r\n")));
}

TEST(SerialXport, CorruptPacketIsReportedAndDropped) {
  PtyDevice dev;
  SerialXport sx(XportCfg{dev.Path()}, fastTiming());
  Chan<std::string> marks(8);
  sx.SetConsoleLineHook([&](ByteView l) { marks.send(std::string(l.begin(), l.end())); });
  ASSERT_TRUE(sx.Start());
  console::Capture cap;
  // Swap the CRC bytes of an otherwise good answer, then mark the end of the test input.
  nmp::VersionReadRsp r;
  Bytes wire = Answer(nmp::NmpHdr{0, 0, 0, 1, 3, 0}, r);
  Bytes frame = EncodeFrame(wire).value();
  std::swap(frame[frame.size() - 1], frame[frame.size() - 2]);
  dev.Raw("\x09\x06" + Base64Encode(frame) + "\n" + "done\n");
  EXPECT_EQ(marks.recv_for(10s), "done");
  EXPECT_NE(cap.Text().find("CRC Error 0x"), std::string::npos);
}

// Whether the read thread has met the first failed read yet or not, Stop ends it: with an
// hour between retries the test would hang if Stop did not end the pause.
TEST(SerialXport, StopEndsTheReadThreadAfterTheDeviceVanished) {
  auto dev = std::make_unique<PtyDevice>();
  SerialXport sx(XportCfg{dev->Path()}, XportTiming{kLinePause, std::chrono::hours(1), 200ms});
  ASSERT_TRUE(sx.Start());
  dev.reset();  // every read now fails at once; the read thread paces its retries
  (void)sx.Stop();
  EXPECT_FALSE(sx.IsStart());
}

class PortListTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv(platform::kSerialPortsEnv); }
};

TEST_F(PortListTest, ListsTheOverridePorts) {
  ::setenv(platform::kSerialPortsEnv, "/dev/pts/90,/dev/pts/91", 1);
  SerialXport sx(XportCfg{});
  console::Capture cap;
  EXPECT_EQ(sx.GetPortList(), (std::vector<std::string>{"/dev/pts/90", "/dev/pts/91"}));
  EXPECT_EQ(sx.Ports(), sx.GetPortList());
  EXPECT_TRUE(cap.Text().starts_with("the port detail [{Name:/dev/pts/90 IsUSB:true"));
  EXPECT_EQ(cap.Text().find("No serial ports found!"), std::string::npos);
}

}  // namespace
}  // namespace kelp::serial
