// The link's life against a minimal device on a pseudo-terminal, with millisecond timing:
// the search over the listed ports with the identity test, the watchdog closing a link
// whose device went silent, and a new open period after it.
#include "link/amp_interface.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/console.h"
#include "platform/port_list.h"
#include "support/pty_device.h"

namespace kelp::link {
namespace {

using namespace std::chrono_literals;
using serial::testing::Answer;
using serial::testing::PtyDevice;

LinkTiming fastTiming() {
  LinkTiming t;
  t.deviceCheckTimeout = 300ms;  // answered checks take far less; silent ones end here
  t.watchdogPeriod = 5ms;
  t.watchdogRetry = 5ms;
  t.xport = serial::XportTiming{serial::kLinePause, 5ms, 50ms};
  t.dlt.tcp.port = 0;
  t.dlt.readRetryPause = 5ms;
  return t;
}

// Waits (bounded) until `cond` holds, for link states that nothing announces.
template <typename Cond>
bool eventually(Cond cond) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class AmpLinkLife : public ::testing::Test {
 protected:
  void SetUp() override {
    logFile = std::filesystem::temp_directory_path() /
              ("amp-link-" + std::to_string(::getpid()) + ".log");
    // The first listed port does not exist: the search goes on to the device.
    const std::string ports = "/dev/kelp-no-such-port," + dev.Path();
    ::setenv(platform::kSerialPortsEnv, ports.c_str(), 1);
    ASSERT_TRUE(amp.LoadConfig(logFile.string()));
  }
  void TearDown() override {
    ::unsetenv(platform::kSerialPortsEnv);
    std::filesystem::remove(logFile);
  }

  // Answers Version Read with the amplifier's identity while `answering`.
  std::vector<Bytes> device(const nmp::NmpReq& q) {
    if (!answering || !std::holds_alternative<nmp::VersionReadReq>(q)) return {};
    nmp::VersionReadRsp r;
    r.Version = "D4460";
    return {Answer(nmp::HdrOf(q), r)};
  }

  console::Capture cap;
  std::filesystem::path logFile;
  std::atomic<bool> answering{true};
  PtyDevice dev{[this](const nmp::NmpReq& q) { return device(q); }};
  serial::CommunicationSerial2Template record{"serial", "serial"};
  AmpInterfaceTemplate amp{"amp", record, fastTiming()};
};

TEST_F(AmpLinkLife, WatchdogClosesASilentLinkAndAutoConnectOpensAgain) {
  ASSERT_TRUE(amp.IsClosing());
  ASSERT_TRUE(amp.AutoConnect()) << cap.Text();
  EXPECT_FALSE(amp.IsClosing());
  EXPECT_EQ(amp.CachePort(), dev.Path());
  EXPECT_TRUE(cap.WaitFor("the sxStart /dev/kelp-no-such-port run error"));
  EXPECT_TRUE(amp.AutoConnect());  // already open: nothing to do

  // A healthy device passes check after check; the link stays open.
  ASSERT_TRUE(dev.WaitRequests(dev.Requests().size() + 5));
  EXPECT_FALSE(amp.IsClosing());

  // Silent: three failed checks in a row close the link.
  answering = false;
  ASSERT_TRUE(cap.WaitFor("Device check error times: 2\n", 30s)) << cap.Text();
  ASSERT_TRUE(eventually([&] { return amp.IsClosing(); }));
  EXPECT_FALSE(amp.XportIsStart());

  // Answering again: a new open period on the remembered port, with its own watchdog.
  answering = true;
  ASSERT_TRUE(amp.AutoConnect()) << cap.Text();
  EXPECT_FALSE(amp.IsClosing());
  ASSERT_TRUE(dev.WaitRequests(dev.Requests().size() + 3));
  EXPECT_FALSE(amp.IsClosing());

  ASSERT_TRUE(amp.Stop());
  EXPECT_TRUE(amp.IsClosing());
  EXPECT_FALSE(amp.XportIsStart());
}

TEST_F(AmpLinkLife, WrongIdentityIsNotTheAmplifier) {
  PtyDevice other([](const nmp::NmpReq& q) -> std::vector<Bytes> {
    if (!std::holds_alternative<nmp::VersionReadReq>(q)) return {};
    nmp::VersionReadRsp r;
    r.Version = "X1000";
    return {Answer(nmp::HdrOf(q), r)};
  });
  ::setenv(platform::kSerialPortsEnv, other.Path().c_str(), 1);
  auto r = amp.AutoConnect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "No find Device");
  EXPECT_TRUE(amp.IsClosing());
  EXPECT_TRUE(
      cap.WaitFor("version X1000\r\nthe DeviceCheck " + other.Path() + " error No find Device"))
      << cap.Text();
}

}  // namespace
}  // namespace kelp::link
