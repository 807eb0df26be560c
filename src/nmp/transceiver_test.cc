/*
 * Tests the single exchange and the retrying send. Fake transmit callbacks and a loopback session
 * answer, stay silent or fail on cue. The tests check the size limit against the encoded length,
 * the time-out and transmit-error messages, and what is printed to the console. They also check
 * that the listener is released and that retries reuse the sequence number.
 */
#include "nmp/transceiver.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/console.h"
#include "nmp/nmp_codec.h"
#include "nmp/nmp_errors.h"
#include "support/loopback_sesn.h"

namespace kelp::nmp {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::LoopbackSesn;

NmpMsg versionReq(std::uint8_t seq) {
  VersionReadReq r;
  r.SetHdr(NmpHdr{0, 0, 0, 1, seq, 0});
  return r.Msg();
}

VersionReadRsp version(std::string v) {
  VersionReadRsp r;
  r.Version = std::move(v);
  return r;
}

TEST(Transceiver, ResponseDuringTransmitIsReturned) {
  Transceiver t(MgmtProto::kNmp);
  NmpMsg msg = versionReq(4);
  console::Capture cap;
  auto rsp = t.TxRxMgmt(
      [&](ByteView b) {
        // The device answers before the sender starts to wait.
        t.DispatchNmpRsp(Answer(DecodeNmpHdr(b).value(), version("D4460")));
        return Ok();
      },
      msg, 384, 1h);
  ASSERT_TRUE(rsp);
  EXPECT_EQ(std::get<VersionReadRsp>(*rsp).Version, "D4460");
  // TxRxMgmt writes the encoded body length back into the caller's message; the version request's
  // body encodes to one byte here.
  EXPECT_EQ(msg.Hdr.Len, 1);
}

TEST(Transceiver, MtuBoundsTheEncodedRequest) {
  Transceiver t(MgmtProto::kNmp);
  TuneWriteReq w;
  w.SetHdr(NmpHdr{2, 0, 0, 65, 1, 1});
  w.Data = Bytes(100);
  NmpMsg msg = w.Msg();
  // Measured with the same encoder TxRxMgmt uses, this size is the boundary for the two cases
  // below.
  const std::size_t size = EncodeNmpPlain(msg).value().size();
  int sent = 0;
  auto tx = [&](ByteView b) {
    ++sent;
    EXPECT_EQ(b.size(), size);
    return Ok();
  };
  console::Capture cap;
  // One byte under the encoded size is refused before the callback runs, so sent stays 0.
  auto tooBig = t.TxRxMgmt(tx, msg, size - 1, 1ms);
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error().Message(), "Request too bit");
  EXPECT_EQ(sent, 0);
  // Exactly the encoded size goes out as one piece. Nothing answers, so after 1ms it times out and
  // prints only "NMP Timeout".
  auto exact = t.TxRxMgmt(tx, msg, size, 1ms);  // sent, then times out
  EXPECT_EQ(sent, 1);
  ASSERT_FALSE(exact);
  EXPECT_TRUE(IsRspTimeout(exact.error()));
  EXPECT_EQ(exact.error().Message(), "NMP Timeout");
  EXPECT_EQ(cap.Text(), "NMP Timeout");
  // Every way out removed the listener, so the number is free again.
  EXPECT_TRUE(t.Nd().AddListener(1));
}

TEST(Transceiver, TransmitFailureIsReturnedAndPrinted) {
  Transceiver t(MgmtProto::kNmp);
  NmpMsg msg = versionReq(5);
  console::Capture cap;
  auto r = t.TxRxMgmt([](ByteView) -> Result<void> { return Error("wire cut"); }, msg, 384, 1h);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "wire cut");
  EXPECT_EQ(cap.Text(), "txCb err wire cut");
}

TEST(RetryingSend, RetriesTimeoutsWithTheSameSequenceNumber) {
  for (int attempts : {0, 1, 3}) {
    LoopbackSesn s([](const NmpReq&) { return std::vector<Bytes>{}; });
    NmpMsg msg = versionReq(0x42);
    console::Capture cap;
    auto r = TxRxMgmt(s, msg, TxOptions{5ms, attempts});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "NMP Timeout");
    const auto reqs = s.Requests();
    // Attempts of 0 and 1 each make one request and 3 makes three. All of them carry sequence 0x42
    // because the same message is resent.
    ASSERT_EQ(reqs.size(), static_cast<std::size_t>(std::max(attempts, 1)));
    for (const auto& q : reqs) EXPECT_EQ(HdrOf(q).Seq, 0x42);
  }
}

TEST(RetryingSend, SecondAttemptCanSucceed) {
  std::atomic<int> calls = 0;
  LoopbackSesn s([&](const NmpReq& q) {
    // The first request goes unanswered so that attempt times out; the second is answered, so the
    // call succeeds after exactly two sends.
    if (++calls == 1) return std::vector<Bytes>{};
    return std::vector<Bytes>{Answer(HdrOf(q), version("D4460"))};
  });
  NmpMsg msg = versionReq(1);
  console::Capture cap;
  auto r = TxRxMgmt(s, msg, TxOptions{500ms, 3});
  ASSERT_TRUE(r);
  EXPECT_EQ(calls, 2);
}

TEST(RetryingSend, TransmitFailureIsNotRetried) {
  struct FailingSesn : LoopbackSesn {
    FailingSesn() : LoopbackSesn([](const NmpReq&) { return std::vector<Bytes>{}; }) {}
    int calls = 0;
    Result<NmpRsp> TxRxMgmt(NmpMsg&, Duration) override {
      ++calls;
      return Error("sx port is nil\r\n");
    }
  } s;
  NmpMsg msg = versionReq(1);
  auto r = TxRxMgmt(s, msg, TxOptions{5ms, 3});
  ASSERT_FALSE(r);
  // A non-timeout error ends the loop after the first call even though three attempts are allowed.
  EXPECT_EQ(s.calls, 1);
}

}  // namespace
}  // namespace kelp::nmp
