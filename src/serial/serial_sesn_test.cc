#include "serial/serial_sesn.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/console.h"
#include "nmp/nmp_errors.h"
#include "nmp/xact.h"
#include "serial/serial_xport.h"
#include "support/pty_device.h"

namespace kelp::serial {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::DltPacket;
using testing::PtyDevice;

// Answers Version Read with "D4460"; leaves every other request unanswered.
std::vector<Bytes> versionOnly(const nmp::NmpReq& q) {
  if (!std::holds_alternative<nmp::VersionReadReq>(q)) return {};
  nmp::VersionReadRsp r;
  r.Version = "D4460";
  return {Answer(nmp::HdrOf(q), r)};
}

// Waits (bounded) until `cond` holds, for states of the session that nothing announces.
template <typename Cond>
bool eventually(Cond cond) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class SerialSesnTest : public ::testing::Test {
 protected:
  explicit SerialSesnTest(PtyDevice::Handler h = versionOnly)
      : dev(std::move(h)), sx(XportCfg{dev.Path()}, XportTiming{kLinePause, 5ms, 10s}) {}

  void SetUp() override { ASSERT_TRUE(sx.Start()); }

  std::shared_ptr<nmp::Sesn> open(nmp::MgmtProto p) {
    auto s = sx.BuildSesn({p});
    EXPECT_TRUE(s->Open());
    return s;
  }

  Result<nmp::VersionReadResult> version(nmp::Sesn& s, nmp::Duration timeout = 5s) {
    nmp::VersionReadCmd cmd;
    cmd.SetTxOptions({timeout, 1});
    return cmd.Run(s);
  }

  console::Capture cap;
  PtyDevice dev;
  SerialXport sx;
};

TEST_F(SerialSesnTest, ExchangeThroughTheTransport) {
  auto ss = open(nmp::MgmtProto::kNmp);
  auto r = version(*ss);
  ASSERT_TRUE(r) << r.error().Message() << cap.Text();
  EXPECT_EQ(r->Rsp.Version, "D4460");
  EXPECT_EQ(r->Status(), 0);
  EXPECT_EQ(static_cast<SerialSesn&>(*ss).MtuOut(), 384u);
}

// The listener log line names the code that started the exchange, not the session's
// own call into the transceiver.
TEST_F(SerialSesnTest, ListenerLinesNameTheCodeThatStartedTheExchange) {
  auto ss = open(nmp::MgmtProto::kNmp);
  ::testing::internal::CaptureStderr();
  nmp::VersionReadCmd cmd;
  cmd.SetTxOptions({5s, 1});
  const int line = __LINE__ + 1;
  auto r = cmd.Run(*ss);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().Message();
  const std::string site = "[serial_sesn_test.cc:" + std::to_string(line) + "]";
  EXPECT_NE(err.find("{add-nmp-listener} " + site), std::string::npos) << err;
  EXPECT_NE(err.find("{remove-nmp-listener} " + site), std::string::npos) << err;
}

TEST_F(SerialSesnTest, LifecycleErrors) {
  auto ss = sx.BuildSesn({nmp::MgmtProto::kNmp});
  EXPECT_FALSE(ss->IsOpen());
  struct Case {
    const char* name;
    Error err;
    Error::Kind kind;
    std::string text;
  };
  nmp::NmpMsg msg = nmp::VersionReadReq{}.Msg();
  const Case closed[] = {
      {"close", ss->Close().error(), Error::Kind::kSesnClosed,
       "Attempt to close an unopened serial session"},
      {"tx", ss->TxRxMgmt(msg, 1s).error(), Error::Kind::kSesnClosed,
       "Attempt to transmit over closed serial session"},
      {"dlt", ss->RxDlt().error(), Error::Kind::kSesnClosed,
       "Attempt to listen for data from closed connection"},
      {"accept", ss->RxAccept().error(), Error::Kind::kSesnClosed,
       "Attempt to listen for data from closed connection"},
  };
  for (const auto& c : closed) {
    EXPECT_EQ(c.err.kind, c.kind) << c.name;
    EXPECT_EQ(c.err.Message(), c.text) << c.name;
  }
  ASSERT_TRUE(ss->Open());
  auto twice = ss->Open();
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().kind, Error::Kind::kSesnAlreadyOpen);
  EXPECT_EQ(twice.error().Message(), "Attempt to open an already-open serial session");
  EXPECT_EQ(ss->RxCoap().error().Message(), "Invalid operation for nmp");
  EXPECT_EQ(ss->RxDlt().error().Message(), "Invalid operation for nmp");
  EXPECT_TRUE(ss->TxDlt(Bytes{1}));

  auto dlt = open(nmp::MgmtProto::kCoapServer);
  EXPECT_EQ(dlt->RxCoap().error().Message(), "Invalid operation");
  EXPECT_EQ(dlt->RxDlt().error().Message(), "Invalid operation");  // not registered
}

TEST_F(SerialSesnTest, ReopenedSessionStartsAfresh) {
  auto ss = open(nmp::MgmtProto::kNmp);
  ASSERT_TRUE(version(*ss));
  ASSERT_TRUE(ss->Close());
  EXPECT_FALSE(ss->IsOpen());
  ASSERT_TRUE(ss->Open());
  ASSERT_TRUE(version(*ss));
}

TEST_F(SerialSesnTest, AsyncExchangePostsToTheQueues) {
  auto ss = sx.BuildSesn({nmp::MgmtProto::kNmp});
  Chan<nmp::NmpRsp> rspQ(1);
  Chan<Error> errQ(1);
  nmp::NmpMsg msg = nmp::VersionReadReq{}.Msg();
  EXPECT_TRUE(ss->TxRxMgmtAsync(msg, 1s, rspQ, errQ));
  EXPECT_EQ(errQ.try_recv()->kind, Error::Kind::kSesnClosed);

  ASSERT_TRUE(ss->Open());
  nmp::VersionReadReq req;
  nmp::fillNmpReq(req);
  msg = req.Msg();
  EXPECT_TRUE(ss->TxRxMgmtAsync(msg, 5s, rspQ, errQ));
  auto rsp = rspQ.try_recv();
  ASSERT_TRUE(rsp);
  EXPECT_EQ(std::get<nmp::VersionReadRsp>(*rsp).Version, "D4460");
}

TEST_F(SerialSesnTest, RequestLargerThanTheSessionLimit) {
  auto ss = open(nmp::MgmtProto::kNmp);
  nmp::TuneWriteCmd w;
  w.Data = Bytes(400);
  auto r = w.Run(*ss);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Request too bit");
}

TEST_F(SerialSesnTest, SecondSessionFindsTheTransportBusy) {
  auto a = open(nmp::MgmtProto::kNmp);
  auto b = open(nmp::MgmtProto::kNmp);
  // `a` waits for an answer that never comes (Tune Info is not answered).
  std::jthread waiting([&] {
    nmp::TuneInfoReadReq q;
    nmp::fillNmpReq(q);
    nmp::NmpMsg m = q.Msg();
    (void)a->TxRxMgmt(m, 2s);
  });
  ASSERT_TRUE(dev.WaitRequests(1));
  nmp::VersionReadReq q;
  nmp::fillNmpReq(q);
  nmp::NmpMsg m = q.Msg();
  auto r = b->TxRxMgmt(m, 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Transport busy");
}

TEST_F(SerialSesnTest, DeviceLogPacketsGoToTheRegisteredSession) {
  auto dlt = open(nmp::MgmtProto::kCoapServer);
  auto ss = open(nmp::MgmtProto::kNmp);
  dlt->RxDltSesn();
  EXPECT_NE(cap.Text().find("set dltSesn:3 &{MgmtProto:coapserver"), std::string::npos);

  dev.Send(DltPacket(20));
  auto payload = dlt->RxDlt();
  ASSERT_TRUE(payload) << payload.error().Message();
  EXPECT_EQ(*payload, (Bytes{14, 15, 16, 17, 18, 19}));
  dev.Send(DltPacket(11));  // a header but no payload
  EXPECT_EQ(dlt->RxDlt().value(), Bytes{});

  // Responses still reach the exchange while the device-log session is registered.
  ASSERT_TRUE(version(*ss));

  // A second device-log session cannot take the slot until the first closes.
  auto other = open(nmp::MgmtProto::kCoapServer);
  other->RxDltSesn();
  EXPECT_EQ(other->RxDlt().error().Message(), "Invalid operation");
  ASSERT_TRUE(dlt->Close());
  EXPECT_NE(cap.Text().find("Close dltSesn !!!\n"), std::string::npos);
  other->RxDltSesn();
  dev.Send(DltPacket(16));
  EXPECT_EQ(other->RxDlt().value(), (Bytes{14, 15}));

  // Without traffic the wait ends after the session's device-log time-out.
  ASSERT_TRUE(other->Close());
  SerialSesn quick(sx, {nmp::MgmtProto::kCoapServer}, 50ms);
  ASSERT_TRUE(quick.Open());
  quick.RxDltSesn();
  auto quiet = quick.RxDlt();
  ASSERT_FALSE(quiet);
  EXPECT_TRUE(nmp::IsRspTimeout(quiet.error()));
  EXPECT_EQ(quiet.error().Message(), "RxCoap() timed out");
}

TEST_F(SerialSesnTest, CloseEndsAWaitingRxDlt) {
  // A long wait, so only Close can end it.
  SerialSesn slow(sx, {nmp::MgmtProto::kCoapServer}, std::chrono::hours(1));
  ASSERT_TRUE(slow.Open());
  slow.RxDltSesn();
  Result<Bytes> got = Bytes{};
  std::jthread reader([&] { got = slow.RxDlt(); });
  ASSERT_TRUE(eventually([&] { return slow.Waiting() == 1; }));
  ASSERT_TRUE(slow.Close());
  reader.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "Session closed");
}

// Nobody reads the device-log session while the device floods it: the queue fills and
// the read thread drops the rest. Close must still complete, and afterwards the
// transport carries exchanges again.
TEST_F(SerialSesnTest, CloseCompletesWhileTheReadThreadWaitsOnItsQueue) {
  auto dlt = open(nmp::MgmtProto::kCoapServer);
  dlt->RxDltSesn();
  for (std::size_t i = 0; i < SerialSesn::kMsgQueueDepth + 24; ++i) dev.Send(DltPacket(20));
  // Full: further device-log packets are dropped.
  auto& queue = static_cast<SerialSesn&>(*dlt);
  ASSERT_TRUE(eventually([&] { return queue.Queued() == SerialSesn::kMsgQueueDepth; }));
  ASSERT_TRUE(dlt->Close());
  auto ss = open(nmp::MgmtProto::kNmp);
  ASSERT_TRUE(version(*ss));
}

TEST_F(SerialSesnTest, StopCompletesWhileTheReadThreadWaitsOnAQueue) {
  auto dlt = open(nmp::MgmtProto::kCoapServer);
  dlt->RxDltSesn();
  for (std::size_t i = 0; i < SerialSesn::kMsgQueueDepth + 24; ++i) dev.Send(DltPacket(20));
  auto& queue = static_cast<SerialSesn&>(*dlt);
  ASSERT_TRUE(eventually([&] { return queue.Queued() == SerialSesn::kMsgQueueDepth; }));
  EXPECT_TRUE(sx.Stop());
  EXPECT_FALSE(sx.IsStart());
  // The session survives the transport stop and still holds what was queued.
  EXPECT_TRUE(dlt->RxDlt());
}

// An exchange that ends while the transport is stopping must still give up the
// response slot; a slot left holding it would make every session after the restart
// fail with "Transport busy".
TEST_F(SerialSesnTest, ExchangeEndingDuringStopLeavesNoSlotBehind) {
  std::mutex m;
  std::condition_variable cv;
  bool held = false, released = false;
  // A console line parks the read thread here, which keeps Stop in its closing phase.
  sx.SetConsoleLineHook([&](ByteView) {
    std::unique_lock lk(m);
    held = true;
    cv.notify_all();
    cv.wait(lk, [&] { return released; });
  });
  auto a = open(nmp::MgmtProto::kNmp);
  dev.Raw("park\n");
  {
    std::unique_lock lk(m);
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return held; }));
  }
  Result<nmp::NmpRsp> got = Error("not run");
  std::jthread exchange([&] {
    nmp::TuneInfoReadReq q;  // never answered
    nmp::fillNmpReq(q);
    nmp::NmpMsg msg = q.Msg();
    got = a->TxRxMgmt(msg, 1s);
  });
  ASSERT_TRUE(dev.WaitRequests(1));
  std::jthread stopper([&] { EXPECT_TRUE(sx.Stop()); });
  for (;;) {  // until Stop has marked the transport as closing
    auto w = sx.TxRaw(ByteView{});
    if (!w && w.error().Message() == "sx is closing\r\n") break;
    std::this_thread::yield();
  }
  exchange.join();  // its time-out ends while the transport is closing
  ASSERT_FALSE(got);
  {
    std::lock_guard lk(m);
    released = true;
  }
  cv.notify_all();
  stopper.join();

  ASSERT_TRUE(sx.Start());
  auto b = open(nmp::MgmtProto::kNmp);
  auto r = version(*b);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Rsp.Version, "D4460");
}

TEST_F(SerialSesnTest, SilentDeviceTimesOut) {
  auto ss = open(nmp::MgmtProto::kNmp);
  nmp::TuneCliperReadCmd cmd;
  cmd.SetTxOptions({50ms, 3});
  auto r = cmd.Run(*ss);
  ASSERT_FALSE(r);
  EXPECT_TRUE(nmp::IsRspTimeout(r.error()));
  EXPECT_EQ(r.error().Message(), "NMP Timeout");
  const auto reqs = dev.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& q : reqs) EXPECT_EQ(nmp::HdrOf(q).Seq, nmp::HdrOf(reqs[0]).Seq);
}

}  // namespace
}  // namespace kelp::serial
