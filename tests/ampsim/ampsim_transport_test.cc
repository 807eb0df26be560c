// ampsim against the server's own serial transport and transactions: the pairing every
// link, command-channel and remote-API test relies on.

#include <gtest/gtest.h>

#include "core/console.h"
#include "nmp/xact.h"
#include "serial/serial_xport.h"
#include "support/ampsim_process.h"

namespace kelp::test {
namespace {

using namespace kelp::nmp;

// Each test calls start() itself, so it can pass ampsim options first; the transport and session
// are built only after the simulator's pseudo-terminal exists.
class AmpsimTransport : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args = {}) {
    auto s = AmpsimProcess::Launch(std::move(args));
    // An ASSERT inside a helper returns only from start(), so the test body carries on even when
    // launching fails.
    ASSERT_TRUE(s) << s.error().Message();
    sim = std::move(*s);
    sx = std::make_unique<serial::SerialXport>(serial::XportCfg{});
    sx->SetPort(sim->PtyPath());
    ASSERT_TRUE(sx->Start());
    // The session speaks only the NMP management protocol; further sessions can be built on the
    // same transport later.
    ss = sx->BuildSesn({MgmtProto::kNmp});
    ASSERT_TRUE(ss->Open());
  }

  void TearDown() override {
    // The session is closed before the transport stops, and each step is skipped if start() never
    // got that far.
    if (ss) (void)ss->Close();
    if (sx) (void)sx->Stop();
  }

  console::Capture quiet;  // the transactions report on the console
  std::unique_ptr<AmpsimProcess> sim;
  std::unique_ptr<serial::SerialXport> sx;
  std::shared_ptr<Sesn> ss;
};

TEST_F(AmpsimTransport, CallPresetReadsTheWholeImage) {
  start();
  auto r = TuneCallPresetCmd{}.Run(*ss);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Status(), 0);
  // 3114 bytes arrive in 16 responses, and the simulator's own count of 16 requests shows one
  // request per response.
  EXPECT_EQ(r->GetData().size(), 3114u);
  EXPECT_EQ(r->Rsps.size(), 16u);
  auto st = sim->Status();
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["requests"], 16);
}

TEST_F(AmpsimTransport, IdentityAndSilence) {
  start();
  VersionReadCmd v;
  auto r = v.Run(*ss);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Rsp.Version, "D4460");

  ASSERT_TRUE(sim->Control("silent on"));
  TxOptions opts;
  // Two attempts of 200 ms each keep the time-out test short.
  opts.Timeout = std::chrono::milliseconds(200);
  opts.Attempts = 2;
  v.SetTxOptions(opts);
  auto timedOut = v.Run(*ss);
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().Message(), "NMP Timeout");
  // Three requests in all: the first version read, then the two attempts of the timed-out read, so
  // entries 1 and 2 are the original send and its retry.
  auto reqs = sim->WaitForRequests(3);
  ASSERT_TRUE(reqs);
  EXPECT_EQ(reqs->at(1).seq, reqs->at(2).seq) << "a retry keeps its sequence number";
}

TEST_F(AmpsimTransport, DeviceLogPacketsReachTheDeviceLogSession) {
  start();
  // A second session with the CoAP-server protocol shares the transport with the NMP session and
  // receives the device log packets.
  auto dlt = sx->BuildSesn({MgmtProto::kCoapServer});
  ASSERT_TRUE(dlt->Open());
  dlt->RxDltSesn();
  // The simulator sends the device log packet only after the session is set up to receive it.
  ASSERT_TRUE(sim->Control("dlt hello"));
  auto payload = dlt->RxDlt();
  ASSERT_TRUE(payload) << payload.error().Message();
  EXPECT_EQ(ToString(*payload), "hello");
  // Management traffic still reaches the exchange.
  auto r = SmsInfoReadCmd{}.Run(*ss);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Rsp.HwVersion, "B2");
  (void)dlt->Close();
}

}  // namespace
}  // namespace kelp::test
