/*
 * Tests SerialPort against a pseudo-terminal from Pty. The port opens the slave path while the
 * test reads and writes the master, covering both directions, the interruption of blocked reads,
 * the write bound and open errors.
 */
#include "platform/serial_port.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "platform/pty.h"

namespace kelp::platform {
namespace {

using namespace std::chrono_literals;

// Reads from either end until `want` bytes have arrived, an error occurs or a read returns zero;
// it may return fewer bytes than asked for.
Bytes readSome(auto& end, std::size_t want) {
  Bytes got;
  std::uint8_t buf[256];
  while (got.size() < want) {
    auto n = end.Read(buf);
    if (!n || *n == 0) break;
    got.insert(got.end(), buf, buf + *n);
  }
  return got;
}

TEST(SerialPort, CarriesBytesBothWaysOverAPty) {
  auto pty = Pty::Open();
  ASSERT_TRUE(pty) << pty.error().Message();
  auto port = SerialPort::Open((*pty)->SlavePath(), 115200);
  ASSERT_TRUE(port) << port.error().Message();

  // All 256 byte values, so any character translation by the terminal would show as a mismatch.
  Bytes all(256);
  for (int i = 0; i < 256; ++i)
    all[i] = static_cast<std::uint8_t>(i);  // 8-bit clean, \r and \n untouched
  ASSERT_TRUE((*port)->Write(all));
  EXPECT_EQ(readSome(**pty, all.size()), all);
  ASSERT_TRUE((*pty)->Write(all));
  EXPECT_EQ(readSome(**port, all.size()), all);
  EXPECT_TRUE((*port)->Close());
  // The second Close checks that Close is idempotent.
  EXPECT_TRUE((*port)->Close());
}

TEST(SerialPort, InterruptEndsABlockedRead) {
  auto pty = Pty::Open();
  ASSERT_TRUE(pty);
  auto port = SerialPort::Open((*pty)->SlavePath(), 115200);
  ASSERT_TRUE(port);
  Result<std::size_t> res = std::size_t{0};
  // Interrupt below may run before this thread reaches Read; the wake-up stays signalled, so Read
  // ends either way.
  std::jthread reader([&] {
    std::uint8_t buf[16];
    res = (*port)->Read(buf);
  });
  (*port)->Interrupt();
  reader.join();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "port closed");
  std::uint8_t buf[4];
  EXPECT_FALSE((*port)->Read(buf));  // stays interrupted
}

// The far end stops reading: the write gives up after its bound instead of holding the
// writer (and the transport lock above it) for ever.
TEST(SerialPort, AWriteTheDeviceDoesNotTakeFailsAfterTheBound) {
  auto pty = Pty::Open();
  ASSERT_TRUE(pty);
  auto port = SerialPort::Open((*pty)->SlavePath(), 115200, 200ms);
  ASSERT_TRUE(port);
  // With nothing reading the master, a mebibyte cannot all go out, so the write must stop at the
  // 200 ms bound.
  const Bytes big(1 << 20, 'x');
  auto r = (*port)->Write(big);
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::regex_match(r.error().Message(),
                               std::regex("write " + (*pty)->SlavePath() +
                                          R"(: timed out \(\d+ of 1048576 bytes written\))")))
      << r.error().Message();
}

TEST(Pty, InterruptEndsABlockedRead) {
  auto pty = Pty::Open();
  ASSERT_TRUE(pty);
  Result<std::size_t> res = std::size_t{0};
  std::jthread reader([&] {
    std::uint8_t buf[16];
    res = (*pty)->Read(buf);
  });
  (*pty)->Interrupt();
  reader.join();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "pty closed");
}

TEST(SerialPort, OpenFailures) {
  auto missing = SerialPort::Open("/dev/kelp-no-such-port", 115200);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open /dev/kelp-no-such-port: No such file or directory");

  auto pty = Pty::Open();
  ASSERT_TRUE(pty);
  // 12345 is not a rate speedFor knows, so Open fails in configure after the device has opened.
  auto odd = SerialPort::Open((*pty)->SlavePath(), 12345);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "Unsupported baud rate 12345");
}

}  // namespace
}  // namespace kelp::platform
