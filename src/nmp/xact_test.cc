/*
 * Tests the commands against a loopback session. Its device function gets each decoded request and
 * returns the encoded answers; returning none leaves the request unanswered. The session records
 * every request it got, and console captures check what the commands print. The EQ read and image
 * upload tests trace how data is split, and the rest check field copying, status rules, response
 * type checks, timeouts and the process-wide lock.
 */
#include "nmp/xact.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/console.h"
#include "support/loopback_sesn.h"

namespace kelp::nmp {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::LoopbackSesn;

// A device whose EQ image is `image`, answered in pieces of at most `piece` bytes, with
// result code `rc` on the read at `failAt` (if any).
LoopbackSesn::Device eqDevice(Bytes image, std::size_t piece, std::int64_t rc = 0,
                              std::uint32_t failAt = UINT32_MAX) {
  // Max is always the whole image size, so the image decides where the command stops. The start is
  // clamped to the image, so an address at or past its end gives an empty piece; the length is the
  // least of piece, the asked Len and what is left: image 450, address 400 gives 50 bytes.
  return [=](const NmpReq& q) {
    const auto& r = std::get<TuneReadReq>(q);
    TuneReadRsp a;
    a.Max = static_cast<std::uint32_t>(image.size());
    if (r.Address == failAt) a.Rc = rc;
    const std::size_t from = std::min<std::size_t>(r.Address, image.size());
    const std::size_t n = std::min({piece, std::size_t{r.Len}, image.size() - from});
    a.Data = Bytes(image.begin() + from, image.begin() + from + n);
    a.Len = static_cast<std::uint32_t>(n);
    return std::vector<Bytes>{Answer(r.Hdr(), a)};
  };
}

// Also checks that every read asked for 200 bytes, whatever the device answered.
std::vector<std::uint32_t> readAddresses(LoopbackSesn& s) {
  std::vector<std::uint32_t> out;
  for (const auto& q : s.Requests()) {
    const auto& r = std::get<TuneReadReq>(q);
    EXPECT_EQ(r.Len, 200u);
    out.push_back(r.Address);
  }
  return out;
}

Bytes pattern(std::size_t n) {
  Bytes b(n);
  // Byte i is i*13 cut to 8 bits, so pieces from different offsets differ: byte 20 is 260, stored
  // as 4.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13);
  return b;
}

TEST(TuneCallPresetCmd, ReadsTheImageInPieces) {
  struct Case {
    std::size_t size;
    std::vector<std::uint32_t> addresses;
  };
  // The address advances by the bytes received, so 450 is read at 0, 200 and 400 and stops at 450;
  // 3114 ends with a 114-byte piece.
  for (const Case& c : {Case{200, {0}}, Case{450, {0, 200, 400}}, Case{3114, {}}}) {
    LoopbackSesn s(eqDevice(pattern(c.size), 200));
    TuneCallPresetCmd cmd;
    // Run replaces these with its own 6 s and one attempt, as checked below.
    cmd.SetTxOptions({1ms, 4});
    console::Capture cap;
    auto r = cmd.Run(s);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->GetData(), pattern(c.size));
    EXPECT_EQ(r->Status(), 0);
    if (!c.addresses.empty()) {
      EXPECT_EQ(readAddresses(s), c.addresses);
    }
    EXPECT_EQ(cmd.TxOptions().Timeout, 6s);
    EXPECT_EQ(cmd.TxOptions().Attempts, 1);
    EXPECT_NE(cap.Text().find(fmt::format("irsp max <= off! r.Address {}\r\n", c.size)),
              std::string::npos);
  }
}

TEST(TuneCallPresetCmd, StopsOnDeviceErrorOrEmptyPiece) {
  {
    // Result code 5 on the first read: the command stops after that one piece.
    LoopbackSesn s(eqDevice(pattern(600), 200, 5, 0));
    console::Capture cap;
    auto r = TuneCallPresetCmd{}.Run(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Status(), 5);
    EXPECT_EQ(r->Rsps.size(), 1u);
    EXPECT_EQ(r->GetData(), pattern(200));  // the failing piece's data is kept
    EXPECT_NE(cap.Text().find("irsp RC Error! r.Address 0\r\n"), std::string::npos);
  }
  {
    // The device claims 1000 bytes but has only 300.
    auto inner = eqDevice(pattern(300), 200);
    // Re-encodes the inner answer with Max raised, so the command asks past the real end and the
    // read at 300 comes back empty.
    LoopbackSesn s([&](const NmpReq& q) {
      auto out = inner(q);
      auto rsp = std::get<TuneReadRsp>(decodeRsp(out[0]).value().value());
      rsp.Max = 1000;
      return std::vector<Bytes>{Answer(HdrOf(q), rsp)};
    });
    console::Capture cap;
    auto r = TuneCallPresetCmd{}.Run(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(readAddresses(s), (std::vector<std::uint32_t>{0, 200, 300}));
    EXPECT_EQ(r->GetData(), pattern(300));
    EXPECT_NE(cap.Text().find("irsp Data is zero! r.Address 300\r\n"), std::string::npos);
  }
}

TEST(ImageUploadCmd, SendsChunksOf128) {
  int n = 0;
  LoopbackSesn s([&](const NmpReq& q) {
    ImageDataWriteRsp a;
    // Only the third answer carries 7, so Status shows the last chunk's rc.
    a.Rc = ++n == 3 ? 7 : 0;
    return std::vector<Bytes>{Answer(HdrOf(q), a)};
  });
  ImageUploadCmd cmd;
  cmd.Data = pattern(300);
  console::Capture cap;
  auto r = cmd.Run(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status(), 7);
  ASSERT_EQ(r->Rsps.size(), 3u);
  Bytes joined;
  std::vector<std::uint32_t> lens;
  for (const auto& q : s.Requests()) {
    const auto& w = std::get<ImageDataWriteReq>(q);
    lens.push_back(w.Len);
    EXPECT_EQ(w.Address, 0u);
    EXPECT_EQ(w.Off, 0u);
    joined.insert(joined.end(), w.Data->begin(), w.Data->end());
  }
  EXPECT_EQ(lens, (std::vector<std::uint32_t>{128, 128, 44}));
  EXPECT_EQ(joined, pattern(300));

  // No data sends nothing: the request count stays at 3 and Status falls back to 1.
  ImageUploadCmd empty;
  auto e = empty.Run(s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Status(), 1);
  EXPECT_EQ(s.Requests().size(), 3u);
}

TEST(LogShowCmd, StatusIsAlwaysOne) {
  LoopbackSesn s([](const NmpReq& q) {
    LogShowRsp a;
    // This rc never reaches Status, which LogShowResult fixes at 1.
    a.Rc = 3;
    return std::vector<Bytes>{Answer(HdrOf(q), a)};
  });
  LogShowCmd cmd;
  cmd.Module = 1;
  cmd.Channel = 4;
  cmd.Data = Bytes{1, 0, 0, 0};
  console::Capture cap;
  auto r = cmd.Run(s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Status(), 1);
  const auto reqs = s.Requests();
  const auto& sent = std::get<LogShowReq>(reqs.at(0));
  EXPECT_EQ(sent.Module, 1);
  EXPECT_EQ(sent.Channel, 4);
  EXPECT_EQ(sent.Data, (Bytes{1, 0, 0, 0}));
  EXPECT_NE(cap.Text().find("RSP:  &{NmpBase:{hdr:{Op:3 Flags:0 Len:"), std::string::npos);
  EXPECT_NE(cap.Text().find(" Rc:3 Data:[]} <nil>\n"), std::string::npos);
}

TEST(Xact, ResponseOfAnotherTypeIsAnError) {
  LoopbackSesn s([](const NmpReq& q) {
    TuneWriteRsp wrong;  // same sequence number, other op/group/id
    // Same sequence number but another op, group and id, so only the type check rejects it.
    wrong.SetHdr(NmpHdr{3, 0, 0, 65, HdrOf(q).Seq, 1});
    NmpMsg m = wrong.Msg();
    return std::vector<Bytes>{EncodeNmpPlain(m).value()};
  });
  console::Capture cap;
  auto r = VersionReadCmd{}.Run(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "Unexpected NMP response op+group+id: 3, 65, 1 to request 0, 1, 0");
}

TEST(Xact, CommandsCopyTheirFieldsAndWrapTheResponse) {
  LoopbackSesn s([](const NmpReq& q) {
    return std::visit(
        [](const auto& r) -> std::vector<Bytes> {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, TuneModeWriteReq>) {
            TuneModeWriteRsp a;
            // Packs Preset and Type into Rc: Preset 3, Type 1 gives the 31 checked below.
            a.Rc = r.Preset * 10 + r.Type;
            return {Answer(r.Hdr(), a)};
          } else if constexpr (std::is_same_v<R, TuneModeReadReq>) {
            TuneModeReadRsp a;
            a.Name = std::string("\xC4\xAC\xC8\xCF", 4);
            a.Crc = 0xDEADBEEF;
            a.Rc = r.Preset;
            return {Answer(r.Hdr(), a)};
          } else {
            // Left unanswered, which the TuneInfoReadCmd below sees as a timeout.
            return {};
          }
        },
        q);
  });
  console::Capture cap;
  TuneModeWriteCmd w;
  w.Type = 1;
  w.Preset = 3;
  w.Name = "x";
  auto wr = w.Run(s);
  ASSERT_TRUE(wr);
  EXPECT_EQ(wr->Status(), 31);
  EXPECT_EQ(std::get<TuneModeWriteReq>(s.Requests().at(0)).Name, "x");

  TuneModeReadCmd rd;
  rd.Preset = 4;
  auto rr = rd.Run(s);
  ASSERT_TRUE(rr);
  EXPECT_EQ(rr->Status(), 4);
  EXPECT_EQ(rr->Rsp.Name, std::string("\xC4\xAC\xC8\xCF", 4));
  EXPECT_EQ(rr->Rsp.Crc, 0xDEADBEEFu);

  TuneInfoReadCmd silent;
  silent.SetTxOptions({2ms, 1});
  auto sr = silent.Run(s);
  ASSERT_FALSE(sr);
  EXPECT_EQ(sr.error().Message(), "NMP Timeout");
}

// While one command waits for its response, a second command from another thread
// does not reach the device: the transaction lock holds it back.
TEST(Xact, OneExchangeAtATimeInTheProcess) {
  LoopbackSesn s([](const NmpReq& q) {
    console::Printf("<device got {}>", HdrOf(q).Id);
    if (std::holds_alternative<VersionReadReq>(q)) return std::vector<Bytes>{};  // never answered
    return std::vector<Bytes>{Answer(HdrOf(q), TuneCliperReadRsp{})};
  });
  console::Capture cap;
  VersionReadCmd slow;
  slow.SetTxOptions({100ms, 1});
  std::jthread first([&] { (void)slow.Run(s); });
  // Seeing the first request ensures the second command starts while the first holds the lock.
  ASSERT_TRUE(cap.WaitFor("<device got 0>", 10s));
  auto r = TuneCliperReadCmd{}.Run(s);
  first.join();
  ASSERT_TRUE(r);
  // The first command's 100 ms timeout is printed before the second request reaches the device.
  EXPECT_TRUE(cap.Text().starts_with("<device got 0>NMP Timeout<device got 5>")) << cap.Text();
}

}  // namespace
}  // namespace kelp::nmp
