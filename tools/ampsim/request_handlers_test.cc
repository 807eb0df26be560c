/*
 * Tests the request handlers against a device model whose EQ image is 300 bytes of 0x11, so a read
 * of untouched tune memory returns 0x11. The fixture's answer helper stamps each request with its
 * command's own op, group and id and a fixed 0x33, so the response header can be checked against
 * known values. The file also checks the CRC-32 check value and the one-shot vanish fault counter.
 */
#include "request_handlers.h"

#include <gtest/gtest.h>

#include "core/console.h"
#include "crc32.h"

namespace kelp::ampsim {
namespace {

using namespace kelp::nmp;

class Handlers : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dev and faults exist before handlers stores
  // references to them.
  Handlers() : dev(config()), handlers(dev, faults) {}

  static DeviceConfig config() {
    DeviceConfig cfg;
    cfg.eqImage = Bytes(300, 0x11);
    return cfg;
  }

  template <typename Req>
  NmpRsp answer(Req req) {
    req.SetHdr(NmpHdr{Req::kOgi.Op, 0, 0, Req::kOgi.Group, 0x33, Req::kOgi.Id});
    return handlers.Answer(NmpReq(req), RequestHandlers::Clock::now());
  }

  DeviceModel dev;
  Faults faults;
  RequestHandlers handlers;
};

TEST_F(Handlers, ResponseHeaderMirrorsTheRequest) {
  const NmpRsp rsp = answer(TuneReadReq{});
  // The response op is the request op plus one; group 65, 0x33 and id 1 are mirrored unchanged.
  EXPECT_EQ(HdrOf(rsp), (NmpHdr{1, 0, 0, 65, 0x33, 1}));
}

TEST_F(Handlers, AForcedResultCodeReplacesTheCommand) {
  faults.Update([](FaultConfig& f) { f.rc = 6; });
  TuneWriteReq w;
  w.Address = 0;
  w.Len = 1;
  w.Data = Bytes{0x99};
  const NmpRsp written = answer(w);
  // Even a forced failure carries the write response header, op 3.
  EXPECT_EQ(HdrOf(written), (NmpHdr{3, 0, 0, 65, 0x33, 1}));
  EXPECT_EQ(std::get<TuneWriteRsp>(written).Rc, 6);
  const auto r = std::get<TuneReadRsp>(answer(TuneReadReq{}));
  EXPECT_EQ(r.Rc, 6);
  EXPECT_EQ(r.Data, Bytes{}) << "empty, not absent";
  EXPECT_EQ(r.Max, 0u);
  // Reading the device model directly shows the byte is still the image's 0x11, so the forced code
  // kept the write from happening.
  EXPECT_EQ(dev.TuneRead(0, 1).data, Bytes{0x11}) << "the write did not happen";
}

TEST_F(Handlers, AForcedResultCodeCanTargetOneCommand) {
  faults.Update([](FaultConfig& f) {
    f.rc = 5;
    f.rcGroup = 65;
    f.rcId = 1;
  });
  // Only the targeted group and id get the forced code; other commands still answer rc 0.
  EXPECT_EQ(std::get<TuneReadRsp>(answer(TuneReadReq{})).Rc, 5);
  EXPECT_EQ(std::get<VersionReadRsp>(answer(VersionReadReq{})).Rc, 0);
  EXPECT_EQ(std::get<TuneInfoReadRsp>(answer(TuneInfoReadReq{})).Rc, 0);
}

TEST_F(Handlers, WholeMessages) {
  const auto now = RequestHandlers::Clock::now();
  // Unknown command: {"rc": 8}.
  EXPECT_EQ(HexString(handlers.Answer(Bytes{2, 0, 1, 0, 2, 0, 5, 9, 0xA0}, now)),
            "0300050002000509a1627263"
            "08");
  // A body of the wrong shape ("preset" as text): {"rc": 3, "name": "", "crc": 0}.
  const Bytes bad = {0,    0,   0x0C, 0,   65,  0,   1,   3,    0xA1,
                     0x66, 'p', 'r',  'e', 's', 'e', 't', 0x61, 'x'};
  EXPECT_EQ(HexString(handlers.Answer(bad, now)),
            "0100100041000103a362726303646e616d65606363726300");
  // Responses and short messages are not requests.
  EXPECT_TRUE(handlers.Answer(Bytes{1, 0, 1, 0, 1, 0, 0, 0, 0xA0}, now).empty());
  EXPECT_TRUE(handlers.Answer(Bytes{0, 0, 1}, now).empty());
  // A healthy request is answered in full.
  console::Capture quiet;
  auto rsp = decodeRsp(handlers.Answer(Bytes{0, 0, 1, 0, 1, 0, 0x5A, 0, 0xA0}, now));
  ASSERT_TRUE(rsp && *rsp);
  EXPECT_EQ(std::get<VersionReadRsp>(**rsp).Version, "D4460");
}

// 0xCBF43926 is the standard CRC-32 check value for the string "123456789".
TEST(Crc32, CheckValue) { EXPECT_EQ(Crc32(ToBytes("123456789")), 0xCBF43926u); }

TEST(Faults, VanishesAtTheRequestAfterTheCount) {
  Faults f;
  EXPECT_FALSE(f.VanishNow());
  f.Update([](FaultConfig& c) { c.vanishAfter = 2; });
  // With vanishAfter 2, the first two checks pass, the third reports a vanish, and later checks
  // report none.
  EXPECT_FALSE(f.VanishNow());
  EXPECT_FALSE(f.VanishNow());
  EXPECT_TRUE(f.VanishNow());
  EXPECT_FALSE(f.VanishNow()) << "vanishes once";
}

}  // namespace
}  // namespace kelp::ampsim
