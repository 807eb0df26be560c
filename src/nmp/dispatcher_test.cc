/*
 * Tests the one-listener-per-number rule, non-blocking delivery and dropping of surplus responses,
 * waking a waiter on removal, packet decoding with its console output, and device-log payload
 * extraction.
 */
#include "nmp/dispatcher.h"

#include <gtest/gtest.h>

#include "core/console.h"
#include "nmp/nmp_codec.h"

namespace kelp::nmp {
namespace {

TuneWriteRsp rspWithSeq(std::uint8_t seq, std::int64_t rc = 0) {
  TuneWriteRsp r;
  r.SetHdr(NmpHdr{3, 0, 0, 65, seq, 1});
  r.Rc = rc;
  return r;
}

TEST(Dispatcher, OneListenerPerSequenceNumber) {
  Dispatcher d;
  auto first = d.AddListener(7);
  ASSERT_TRUE(first);
  auto again = d.AddListener(7);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "Duplicate NMP listener; seq=7");
  // RemoveListener hands back the same shared listener, and after that the number is free to
  // register again.
  EXPECT_EQ(d.RemoveListener(7), *first);
  EXPECT_EQ(d.RemoveListener(7), nullptr);
  EXPECT_TRUE(d.AddListener(7));
}

TEST(Dispatcher, DeliversByNumberAndDropsSurplusWithoutBlocking) {
  Dispatcher d;
  EXPECT_FALSE(d.DispatchRsp(rspWithSeq(3)));  // nobody waits
  auto l = d.AddListener(3).value();
  EXPECT_TRUE(d.DispatchRsp(rspWithSeq(3, 11)));
  EXPECT_FALSE(d.DispatchRsp(rspWithSeq(3, 12)));  // surplus: dropped at once
  // A deadline of now does not wait: the queued response with Rc 11 is returned. The second Wait
  // finds the slot emptied and times out.
  auto out = l->Wait(std::chrono::steady_clock::now());
  ASSERT_TRUE(std::holds_alternative<NmpRsp>(out));
  EXPECT_EQ(std::get<TuneWriteRsp>(std::get<NmpRsp>(out)).Rc, 11);
  EXPECT_TRUE(
      std::holds_alternative<Listener::TimedOut>(l->Wait(std::chrono::steady_clock::now())));
}

TEST(Dispatcher, RemovedListenerWakesItsWaiter) {
  Dispatcher d;
  auto l = d.AddListener(1).value();
  d.RemoveListener(1);
  // The hour-long deadline is never reached, because the listener is already closed.
  auto out = l->Wait(std::chrono::steady_clock::now() + std::chrono::hours(1));
  ASSERT_TRUE(std::holds_alternative<Error>(out));
  EXPECT_EQ(std::get<Error>(out).Message(), "NMP listener closed");
  EXPECT_FALSE(l->PostRsp(rspWithSeq(1)));
}

TEST(Dispatcher, DispatchDecodesOrReports) {
  Dispatcher d;
  auto l = d.AddListener(9).value();
  console::Capture cap;
  // A request (Op 0) is ignored after the first line.
  EXPECT_FALSE(d.Dispatch(Bytes{0, 0, 1, 0, 1, 0, 9, 0, 0xA0}));
  EXPECT_EQ(cap.Text(), "nmp dispatch: [0 0 1 0 1 0 9 0 160]\n");
  // Two bytes are too short for a header, so decoding fails and the packet is hex-dumped.
  EXPECT_FALSE(d.Dispatch(Bytes{3, 0}));
  EXPECT_NE(cap.Text().find(
                "Failure decoding NMP rsp: Newtmgr request buffer too small 2 bytes\n package=\n "
                "00000000  03 00"),
            std::string::npos);
  // This is a response with sequence number 9 carrying the CBOR body A1 62 'r' 'c' 00, the map
  // {"rc": 0}.
  EXPECT_TRUE(d.Dispatch(Bytes{3, 0, 5, 0, 0x41, 0, 9, 1, 0xA1, 0x62, 'r', 'c', 0x00}));
  EXPECT_TRUE(cap.Text().ends_with(
      "nmp dispatch: [3 0 5 0 65 0 9 1 161 98 114 99 0]\nNMP op+group+id: 3, 65, 1 \r\n"));
  EXPECT_TRUE(std::holds_alternative<NmpRsp>(l->Wait(std::chrono::steady_clock::now())));
}

TEST(Dispatcher, DeviceLogPayloadStartsAtByte14) {
  Dispatcher d;
  Bytes pkt(20);
  for (int i = 0; i < 20; ++i) pkt[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(d.ProcessDltReq(pkt).value(), (Bytes{14, 15, 16, 17, 18, 19}));
  // Ten and fourteen bytes both hold a header but no byte from 14 on, so the payload is empty.
  EXPECT_EQ(d.ProcessDltReq(ByteView(pkt).first(10)).value(), Bytes{});
  EXPECT_EQ(d.ProcessDltReq(ByteView(pkt).first(14)).value(), Bytes{});
  auto shortPkt = d.ProcessDltReq(ByteView(pkt).first(5));
  ASSERT_FALSE(shortPkt);
  EXPECT_EQ(shortPkt.error().Message(), "Newtmgr request buffer too small 5 bytes");
}

}  // namespace
}  // namespace kelp::nmp
