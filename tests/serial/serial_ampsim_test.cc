// The serial transport, sessions and every transaction against the amplifier
// simulator on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/console.h"
#include "nmp/nmp_errors.h"
#include "nmp/xact.h"
#include "serial/serial_xport.h"
#include "support/ampsim_process.h"

namespace kelp::serial {
namespace {

using namespace std::chrono_literals;
using test::AmpsimProcess;

// Byte i is i*mul+1 truncated to eight bits: pattern(4, 3) is {1, 4, 7, 10}, and in pattern(300,
// 7) byte 37 is 260, which wraps to 4.
Bytes pattern(std::size_t n, int mul) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * mul + 1);
  return b;
}

// `launch` builds the whole chain: the simulator process, a serial transport on its
// pseudo-terminal, and one NMP session opened on that transport. `run` sends commands through that
// session, so each test calls `launch` first.
class AmpsimTest : public ::testing::Test {
 protected:
  void launch(std::vector<std::string> args = {}) {
    auto s = AmpsimProcess::Launch(std::move(args));
    ASSERT_TRUE(s) << s.error().Message();
    sim = std::move(*s);
    sx = std::make_unique<SerialXport>(XportCfg{sim->PtyPath()});
    ASSERT_TRUE(sx->Start());
    ss = sx->BuildSesn({nmp::MgmtProto::kNmp});
    ASSERT_TRUE(ss->Open());
  }

  // The session is closed before the transport is stopped. Either may be null when `launch` failed
  // partway, and their results are ignored.
  void TearDown() override {
    if (ss) (void)ss->Close();
    if (sx) (void)sx->Stop();
  }

  // Runs with a time-out generous enough for a loaded machine.
  template <typename Cmd>
  auto run(Cmd cmd) {
    // Five seconds and one attempt. The three-attempt test below shows that the second field sets
    // how many times a request is sent.
    cmd.SetTxOptions({5s, 1});
    auto r = cmd.Run(*ss);
    using Res = std::decay_t<decltype(*r)>;
    // Records a non-fatal failure and returns a value-initialized result, so the caller's
    // expectations fail on default fields instead of dereferencing an error.
    if (!r) {
      ADD_FAILURE() << r.error().Message();
      return Res{};
    }
    return std::move(*r);
  }

  console::Capture cap;
  std::unique_ptr<AmpsimProcess> sim;
  std::unique_ptr<SerialXport> sx;
  std::shared_ptr<nmp::Sesn> ss;
};

TEST_F(AmpsimTest, EveryCommandGetsItsTypedResult) {
  launch();
  {
    auto r = run(nmp::VersionReadCmd{});
    EXPECT_EQ(r.Rsp.Version, "D4460");
    EXPECT_EQ(r.Status(), 0);
  }
  {
    auto r = run(nmp::SmsInfoReadCmd{});
    EXPECT_EQ(r.Rsp.Name, "D4460 DSP Amplifier");
    EXPECT_EQ(r.Rsp.SwVersion, "1.4.2");
    EXPECT_EQ(r.Rsp.HwVersion, "B2");
  }
  {
    auto r = run(nmp::TuneInfoReadCmd{});
    EXPECT_EQ(r.Rsp.Input, 16);
    EXPECT_EQ(r.Rsp.Output, 12);
    EXPECT_EQ(r.Rsp.Biquad, 38);
    EXPECT_EQ(r.Rsp.EQSize, 3114);
  }
  EXPECT_EQ(run(nmp::TuneCliperReadCmd{}).Rsp.Cliper, 0);
  {
    nmp::TuneLogWriteCmd c;
    c.Level = 3;
    EXPECT_EQ(run(c).Status(), 0);
  }
  {
    nmp::TuneWriteCmd w;
    w.Address = 8;
    w.Len = 4;
    w.Op = 1;
    w.Data = Bytes{1, 2, 3, 4};
    EXPECT_EQ(run(w).Status(), 0);
    nmp::TuneReadCmd rd;
    rd.Address = 8;
    rd.Len = 4;
    auto r = run(rd);
    EXPECT_EQ(r.Rsp.Data, (Bytes{1, 2, 3, 4}));
    // Max matches the EQSize of 3114 reported by the tune-info read.
    EXPECT_EQ(r.Rsp.Max, 3114u);
  }
  {
    const std::string gbName("\xC4\xAC\xC8\xCF", 4);  // GB18030, not UTF-8
    nmp::TuneModeWriteCmd w;
    w.Type = 1;
    w.Preset = 2;
    w.Name = gbName;
    EXPECT_EQ(run(w).Status(), 0);
    nmp::TuneModeReadCmd rd;
    rd.Preset = 2;
    auto r = run(rd);
    EXPECT_EQ(r.Status(), 0);
    // The name comes back byte for byte, with no conversion to UTF-8 in either direction.
    EXPECT_EQ(r.Rsp.Name, gbName);
  }
  {
    nmp::LogShowCmd c;
    c.Module = 1;
    c.Channel = 0;
    c.Data = pattern(64, 3);
    EXPECT_EQ(run(c).Status(), 1);
  }
  {
    nmp::ImageSessionWriteCmd w;
    w.Session = 2;
    EXPECT_EQ(run(w).Status(), 0);
    EXPECT_EQ(run(nmp::ImageSessionReadCmd{}).Rsp.Session, 2);
  }
  {
    nmp::ImageEraseWriteCmd e;
    e.Address = 0x8000;
    e.Len = 4096;
    EXPECT_EQ(run(e).Status(), 0);
    nmp::ImageDataWriteCmd w;
    w.Address = 0x8000;
    w.Len = 256;
    w.Off = 128;
    // The bytes written at offset 128 of the 0x8000 block are read back from the same address and
    // offset.
    w.Data = pattern(128, 5);
    EXPECT_EQ(run(w).Status(), 0);
    nmp::ImageDataReadCmd rd;
    rd.Address = 0x8000;
    rd.Len = 128;
    rd.Off = 128;
    auto r = run(rd);
    EXPECT_EQ(r.Status(), 0);
    EXPECT_EQ(r.Rsp.Data, pattern(128, 5));
  }
  {
    nmp::ImageUploadCmd up;
    up.Data = pattern(300, 7);
    auto r = run(up);
    // 300 bytes are answered in three responses, and the combined status is still 0.
    EXPECT_EQ(r.Rsps.size(), 3u);
    EXPECT_EQ(r.Status(), 0);
  }
  {
    nmp::ImageActiveWriteCmd a;
    a.Address = 0x8000;
    a.Len = 256;
    a.Crc = 0x12345678;
    EXPECT_EQ(run(a).Status(), 0);
  }
  {
    auto r = run(nmp::TuneCallPresetCmd{});
    EXPECT_EQ(r.Status(), 0);
    // The preset data length equals the EQSize from the tune-info read.
    EXPECT_EQ(r.GetData().size(), 3114u);
  }

  auto status = sim->Status();
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_EQ((*status)["logLevel"], 3);
  EXPECT_EQ((*status)["active"]["crc"], 0x12345678);
  // What ampsim received is what the commands carried.
  const auto reqs = sim->Requests();
  ASSERT_FALSE(reqs.empty());
  bool sawLogShow = false;
  for (const auto& q : reqs) {
    // The request with this tuple is the LogShow request, identified by its module and data
    // fields.
    if (q.Ogi() == std::tuple{2, 65, 0}) {
      sawLogShow = true;
      EXPECT_EQ(q.Int("md"), 1);
      EXPECT_EQ(q.ByteString("data"), pattern(64, 3));
    }
    if (q.Ogi() == std::tuple{2, 65, 3}) {
      // The name is compared as raw bytes, so the GB18030 text must reach the device unchanged.
      EXPECT_EQ(q.TextBytes("name"), std::string("\xC4\xAC\xC8\xCF", 4));
    }
  }
  EXPECT_TRUE(sawLogShow);
}

TEST_F(AmpsimTest, CallPresetReadsTheWholeImage) {
  const Bytes image = pattern(3114, 11);
  const auto path =
      std::filesystem::temp_directory_path() / fmt::format("kelp_eq_{}.bin", ::getpid());
  {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  }
  launch({"--eq-image", path.string()});
  auto r = run(nmp::TuneCallPresetCmd{});
  std::filesystem::remove(path);
  EXPECT_EQ(r.GetData(), image);
  const auto reqs = sim->Requests();
  ASSERT_EQ(reqs.size(), 16u);  // 15 pieces of 200 bytes and one of 114
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    // Addresses step by 200 from 0 and reach 3000 for the sixteenth request.
    EXPECT_EQ(reqs[i].Int("address"), static_cast<std::int64_t>(i * 200));
    EXPECT_EQ(reqs[i].Int("len"), 200);
  }
}

TEST_F(AmpsimTest, SilentDeviceTimesOut) {
  launch();
  // The simulator stops answering. With a 300 ms time-out and one attempt, the command fails only
  // after waiting at least that long.
  ASSERT_TRUE(sim->Control("silent on"));
  nmp::VersionReadCmd cmd;
  cmd.SetTxOptions({300ms, 1});
  const auto start = std::chrono::steady_clock::now();
  auto r = cmd.Run(*ss);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(nmp::IsRspTimeout(r.error()));
  EXPECT_EQ(r.error().Message(), "NMP Timeout");
  EXPECT_GE(waited, 300ms);
  // A single attempt means exactly one request reached the wire.
  EXPECT_EQ(sim->WaitForRequests(1)->size(), 1u);
}

TEST_F(AmpsimTest, ThreeAttemptsSendOneSequenceNumberThreeTimes) {
  launch({"--silent"});
  nmp::TuneCliperReadCmd cmd;
  cmd.SetTxOptions({100ms, 3});
  auto r = cmd.Run(*ss);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "NMP Timeout");
  auto reqs = sim->WaitForRequests(3);
  ASSERT_TRUE(reqs);
  ASSERT_EQ(reqs->size(), 3u);
  for (const auto& q : *reqs) {
    // All three attempts carry the first attempt's sequence number, so a retry is a resend of the
    // same request, not a new one.
    EXPECT_EQ(q.Ogi(), (std::tuple{0, 65, 5}));
    EXPECT_EQ(q.seq, reqs->front().seq);
  }
}

// Each answer is delayed 25 ms. Were two exchanges ever in flight together, ampsim
// would receive a request sooner than 25 ms after the one before it.
TEST_F(AmpsimTest, CommandsFromTwoThreadsNeverOverlapOnTheWire) {
  launch({"--slow", "25"});
  constexpr int kEach = 4;
  // Each thread sends four commands of one kind. The two jthreads join when the block ends, so the
  // request log is read only after all eight commands have finished.
  auto worker = [&](bool version) {
    for (int i = 0; i < kEach; ++i) {
      if (version) {
        run(nmp::VersionReadCmd{});
      } else {
        run(nmp::TuneCliperReadCmd{});
      }
    }
  };
  {
    std::jthread a(worker, true);
    std::jthread b(worker, false);
  }
  const auto reqs = sim->Requests();
  ASSERT_EQ(reqs.size(), 2u * kEach);
  for (std::size_t i = 1; i < reqs.size(); ++i) {
    // `ms` is the time the simulator received each request. A gap of at least 25 ms between
    // neighbours shows that each exchange ended before the next request was sent.
    EXPECT_GE(reqs[i].ms - reqs[i - 1].ms, 25) << "request " << i;
  }
}

}  // namespace
}  // namespace kelp::serial
