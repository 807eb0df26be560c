// The simulator as users meet it: the real ampsim program on a pseudo-terminal, driven
// through the framed serial line and its control channel.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "core/console.h"
#include "nmp/nmp_codec.h"
#include "serial/framing.h"
#include "support/ampsim_process.h"
#include "support/serial_test_client.h"

namespace kelp::test {
namespace {

using namespace kelp::nmp;

// The upper bound for any answer the test expects to arrive.
constexpr auto kWait = std::chrono::seconds(3);
constexpr auto kQuiet = std::chrono::milliseconds(400);  // long enough to tell "no answer"

template <typename Req>
Bytes encode(Req req, std::uint8_t seq) {
  // Op, group and id come from the request type's kOgi and the sequence number from the caller;
  // the two middle fields are passed as 0.
  req.SetHdr(NmpHdr{Req::kOgi.Op, 0, 0, Req::kOgi.Group, seq, Req::kOgi.Id});
  NmpMsg msg = req.Msg();
  return *EncodeNmpPlain(msg);
}

class AmpsimE2e : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args = {}) {
    auto s = AmpsimProcess::Launch(std::move(args));
    ASSERT_TRUE(s) << s.error().Message();
    sim = std::move(*s);
    connect();
  }

  void connect() {
    port.reset();
    auto p = SerialTestClient::Open(sim->PtyPath());
    ASSERT_TRUE(p) << p.error().Message();
    port = std::move(*p);
  }

  // One exchange; the response must be of type Rsp.
  template <typename Rsp, typename Req>
  Rsp call(Req req, std::uint8_t seq = 7) {
    // The request is sent and the next packet is taken as its answer.
    auto raw = port->Exchange(encode(std::move(req), seq), kWait);
    EXPECT_TRUE(raw) << raw.error().Message();
    if (!raw) return Rsp{};
    console::Capture quiet;  // the decoder reports every response on the console
    auto rsp = decodeRsp(*raw);
    EXPECT_TRUE(rsp && *rsp);
    if (!rsp || !*rsp) return Rsp{};
    // A wrong response type is a test failure, and a default Rsp is returned so the caller's own
    // checks fail instead of reading a bad variant.
    EXPECT_TRUE(std::holds_alternative<Rsp>(**rsp));
    if (!std::holds_alternative<Rsp>(**rsp)) return Rsp{};
    Rsp out = std::get<Rsp>(**rsp);
    // The simulator must echo the request's sequence number.
    EXPECT_EQ(out.hdr.Seq, seq);
    return out;
  }

  TuneReadRsp tuneRead(std::uint32_t addr, std::uint32_t len) {
    TuneReadReq q;
    q.Address = addr;
    q.Len = len;
    return call<TuneReadRsp>(q);
  }

  // Reads the tuning memory the way the preset call does: 200-byte pieces up to "max".
  Bytes readImage(std::vector<std::size_t>* pieces = nullptr) {
    // Reading stops at the first error, at an empty piece, or once the offset reaches the size the
    // device reports as Max. For example, a 3114-byte memory gives fifteen 200-byte pieces and one
    // of 114.
    Bytes img;
    for (std::uint32_t off = 0;;) {
      const TuneReadRsp r = tuneRead(off, 200);
      if (r.Rc != 0 || !r.Data || r.Data->empty()) break;
      if (pieces) pieces->push_back(r.Data->size());
      img.insert(img.end(), r.Data->begin(), r.Data->end());
      // The offset advances by the bytes actually returned, not by the 200 requested.
      off += static_cast<std::uint32_t>(r.Data->size());
      if (off >= r.Max) break;
    }
    return img;
  }

  std::unique_ptr<AmpsimProcess> sim;
  std::unique_ptr<SerialTestClient> port;
};

TEST_F(AmpsimE2e, AnswersTheVersionReadSampleWithItsIdentity) {
  start();
  // A fixed, complete frame is written as raw line bytes past the client's own framing, so the
  // simulator's line parser meets a ready-made sample.
  ASSERT_TRUE(
      port->Write(ToBytes("\x09\x06"
                          "CwAAAAEAAQBaAKDVPg==\n")));
  auto raw = port->NextPacket(kWait);
  ASSERT_TRUE(raw) << raw.error().Message();
  auto hdr = DecodeNmpHdr(*raw);
  ASSERT_TRUE(hdr);
  // The answer carries op 1 against the request's op 0, with the same group 1, sequence 0x5A and
  // id 0. Len is taken from the decoded header, so only the other fields are fixed.
  EXPECT_EQ(*hdr, (NmpHdr{1, 0, hdr->Len, 1, 0x5A, 0}));
  console::Capture quiet;
  auto rsp = decodeRsp(*raw);
  ASSERT_TRUE(rsp && *rsp);
  const auto& v = std::get<VersionReadRsp>(**rsp);
  EXPECT_EQ(v.Version, "D4460");
  EXPECT_EQ(v.Rc, 0);

  // The simulator logs each request it decodes; this waits until the first entry is there.
  auto reqs = sim->WaitForRequests(1);
  ASSERT_TRUE(reqs) << reqs.error().Message();
  EXPECT_EQ(reqs->at(0).Ogi(), std::make_tuple(0, 1, 0));
  EXPECT_EQ(reqs->at(0).seq, 0x5A);
  EXPECT_EQ(reqs->at(0).len, 1);
  EXPECT_EQ(reqs->at(0).body, nlohmann::json::object());
  // raw holds the request bytes as the simulator received them, compared in hex.
  EXPECT_EQ(HexString(reqs->at(0).raw), "0000010001005a00a0");
}

TEST_F(AmpsimE2e, IdentityComesFromTheCommandLineAndTheControlChannel) {
  start({"--identity", "D4460X"});
  EXPECT_EQ(call<VersionReadRsp>(VersionReadReq{}).Version, "D4460X");
  ASSERT_TRUE(sim->Control("identity d4460"));
  EXPECT_EQ(call<VersionReadRsp>(VersionReadReq{}).Version, "d4460");
  // Setting the identity with no argument leaves an empty version string.
  ASSERT_TRUE(sim->Control("identity"));
  EXPECT_EQ(call<VersionReadRsp>(VersionReadReq{}).Version, "");
}

TEST_F(AmpsimE2e, ReadsBackTheWholeEqImageIn200BytePieces) {
  // 3114 bytes, the default tuning-memory size the other cases rely on, filled from a seeded
  // generator so the data is the same on every run.
  Bytes image(3114);
  std::mt19937 rng(42);
  for (auto& b : image) b = static_cast<std::uint8_t>(rng());
  const auto file = std::filesystem::temp_directory_path() / "ampsim_e2e_eq.bin";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  start({"--eq-image", file.string()});
  std::filesystem::remove(file);

  std::vector<std::size_t> pieces;
  EXPECT_EQ(readImage(&pieces), image);
  // 3114 = 15 × 200 + 114, hence sixteen pieces ending with one of 114 bytes.
  ASSERT_EQ(pieces.size(), 16u);
  EXPECT_EQ(pieces.front(), 200u);
  EXPECT_EQ(pieces.back(), 114u);
  // A read at 3000 asking for 200 bytes gets the 114 that remain, and Max is the full size.
  const TuneReadRsp last = tuneRead(3000, 200);
  EXPECT_EQ(last.Len, 114u);
  EXPECT_EQ(last.Max, 3114u);

  auto reqs = sim->Requests();
  // Sixteen reads come from readImage and one from the tuneRead above; entry 1 is the second
  // piece, at address 200.
  ASSERT_EQ(reqs.size(), 17u);
  EXPECT_EQ(reqs[1].body, (nlohmann::json{{"address", 200}, {"len", 200}}));
}

TEST_F(AmpsimE2e, ReportsItsTuningMemorySizeAsMax) {
  // 450 = 200 + 200 + 50.
  start({"--tune-size", "450"});
  std::vector<std::size_t> pieces;
  EXPECT_EQ(readImage(&pieces).size(), 450u);
  EXPECT_EQ(pieces, (std::vector<std::size_t>{200, 200, 50}));
}

TEST_F(AmpsimE2e, KeepsTuneWritesAndRejectsWritesOutsideItsMemory) {
  start();
  // The bytes run from 0 to 200. The first 200 go out in one write at 2800 and the last alone at
  // 3000, so the image must hold all 201 contiguously from 2800.
  Bytes piece(201);
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<std::uint8_t>(i);
  TuneWriteReq w;
  w.Address = 2800;
  w.Len = 200;
  w.Op = 0;
  w.Data = Bytes(piece.begin(), piece.begin() + 200);
  EXPECT_EQ(call<TuneWriteRsp>(w).Rc, 0);
  w.Address = 3000;
  w.Len = 1;
  w.Op = 2;
  w.Data = Bytes{piece.back()};
  EXPECT_EQ(call<TuneWriteRsp>(w).Rc, 0);

  const Bytes image = readImage();
  ASSERT_EQ(image.size(), 3114u);
  EXPECT_EQ(Bytes(image.begin() + 2800, image.begin() + 3001), piece);

  // 3100 + 20 = 3120 runs past the 3114-byte memory.
  w.Address = 3100;
  w.Len = 20;
  w.Data = Bytes(20, 1);
  EXPECT_EQ(call<TuneWriteRsp>(w).Rc, 3) << "past the end of the tuning memory";
  w.Address = 0;
  w.Len = 5;
  w.Data = Bytes(4, 1);
  // Len 5 with only 4 data bytes is refused even though it fits.
  EXPECT_EQ(call<TuneWriteRsp>(w).Rc, 3) << "len disagrees with the data";

  // The request log shows the bytes the client sent.
  auto reqs = sim->Requests();
  ASSERT_GE(reqs.size(), 2u);
  // The log shows data as hex: piece.back() is 200, which prints as c8.
  EXPECT_EQ(reqs[1].body,
            (nlohmann::json{{"address", 3000}, {"len", 1}, {"op", 2}, {"data", "c8"}}));
  // ByteString turns the logged hex back into the bytes that were sent.
  EXPECT_EQ(reqs[0].ByteString("data"), Bytes(piece.begin(), piece.begin() + 200));
}

TEST_F(AmpsimE2e, StoresCallsAndDeletesPresetsWithGb18030Names) {
  start();
  TuneModeReadReq read;
  read.Preset = 1;
  const auto p1 = call<TuneModeReadRsp>(read);
  EXPECT_EQ(p1.Rc, 0);
  EXPECT_EQ(p1.Name, "Default");
  read.Preset = 2;
  EXPECT_EQ(call<TuneModeReadRsp>(read).Name, "\xbb\xe1\xd2\xe9\xca\xd2");  // 会议室
  read.Preset = 3;
  EXPECT_EQ(call<TuneModeReadRsp>(read).Rc, 5) << "empty slot";
  read.Preset = 7;
  EXPECT_EQ(call<TuneModeReadRsp>(read).Rc, 3) << "no such slot";

  // Store the current EQ under a GB18030 name: the slot reports it with the image's CRC.
  TuneModeWriteReq w;
  w.Type = 1;
  w.Preset = 3;
  w.Name = "\xd6\xf7\xd2\xf4\xcf\xe4";  // 主音箱
  EXPECT_EQ(call<TuneModeWriteRsp>(w).Rc, 0);
  read.Preset = 3;
  const auto p3 = call<TuneModeReadRsp>(read);
  EXPECT_EQ(p3.Name, w.Name);
  auto status = sim->Status();
  ASSERT_TRUE(status);
  EXPECT_EQ(p3.Crc, (*status)["tuneCrc"].get<std::uint32_t>());

  // Calling preset 2 (6 dB quieter) changes the tuning memory; deleting empties slot 3.
  w.Type = 0;
  w.Preset = 2;
  EXPECT_EQ(call<TuneModeWriteRsp>(w).Rc, 0);
  EXPECT_NE(readImage(), Bytes());
  auto after = sim->Status();
  ASSERT_TRUE(after);
  EXPECT_NE((*after)["tuneCrc"], (*status)["tuneCrc"]);
  w.Type = 2;
  w.Preset = 3;
  EXPECT_EQ(call<TuneModeWriteRsp>(w).Rc, 0);
  EXPECT_EQ(call<TuneModeReadRsp>(read).Rc, 5);

  // The log keeps the name's exact bytes.
  for (const auto& r : sim->Requests()) {
    // Picks the preset writes with type 1, the store, whose name was sent as raw GB18030 bytes.
    if (r.Ogi() == std::make_tuple(2, 65, 3) && r.Int("type") == 1) {
      // A name that is not plain text is logged as an object with a hex field, and TextBytes turns
      // it back into the bytes that were sent.
      EXPECT_EQ(r.body["name"], (nlohmann::json{{"hex", "d6f7d2f4cfe4"}}));
      EXPECT_EQ(r.TextBytes("name"), w.Name);
    }
  }
}

TEST_F(AmpsimE2e, PresetsComeFromTheCommandLine) {
  // --clear-presets empties slot 1, which otherwise holds "Default". The text name given for slot
  // 4 comes back as the GB18030 bytes checked below, while --preset-hex gives slot 5 its name
  // bytes directly. The last field is the CRC, written in hex or decimal.
  start({"--clear-presets", "--preset", "4:前台:0x1234", "--preset-hex", "5:b0a1:7"});
  TuneModeReadReq read;
  read.Preset = 1;
  EXPECT_EQ(call<TuneModeReadRsp>(read).Rc, 5);
  read.Preset = 4;
  const auto p4 = call<TuneModeReadRsp>(read);
  EXPECT_EQ(p4.Name, "\xc7\xb0\xcc\xa8");
  EXPECT_EQ(p4.Crc, 0x1234u);
  read.Preset = 5;
  const auto p5 = call<TuneModeReadRsp>(read);
  EXPECT_EQ(p5.Name, "\xb0\xa1");
  EXPECT_EQ(p5.Crc, 7u);
}

TEST_F(AmpsimE2e, SwitchesImageSessionsAndKeepsFlash) {
  start();
  EXPECT_EQ(call<ImageSessionReadRsp>(ImageSessionReadReq{}).Session, 1);
  ImageSessionWriteReq sw;
  sw.Session = 2;
  EXPECT_EQ(call<ImageSessionWriteRsp>(sw).Rc, 0);
  EXPECT_EQ(call<ImageSessionReadRsp>(ImageSessionReadReq{}).Session, 2);
  sw.Session = 9;
  // Session 9 is refused with rc 3.
  EXPECT_EQ(call<ImageSessionWriteRsp>(sw).Rc, 3);

  ImageEraseWriteReq erase;
  erase.Address = 0x8000;
  erase.Len = 300;
  EXPECT_EQ(call<ImageEraseWriteRsp>(erase).Rc, 0);
  ImageDataWriteReq dw;
  dw.Address = 0x8000;
  dw.Len = 300;
  // Off is an offset inside the erased 300-byte image at 0x8000: 256 + 3 = 259 fits, while 298 + 3
  // = 301 does not.
  dw.Off = 256;
  dw.Data = Bytes{1, 2, 3};
  EXPECT_EQ(call<ImageDataWriteRsp>(dw).Rc, 0);
  dw.Off = 298;
  EXPECT_EQ(call<ImageDataWriteRsp>(dw).Rc, 3) << "block beyond the image";
  ImageDataReadReq dr;
  dr.Address = 0x8000;
  dr.Off = 255;
  dr.Len = 5;
  // Five bytes from offset 255 span the untouched byte at 255, the three written bytes and the
  // untouched byte at 259; erased bytes read back as 0xFF.
  EXPECT_EQ(call<ImageDataReadRsp>(dr).Data, (Bytes{0xFF, 1, 2, 3, 0xFF}));
  ImageActiveWriteReq act;
  act.Address = 0x8000;
  act.Len = 300;
  act.Crc = 0xABCD;
  EXPECT_EQ(call<ImageActiveWriteRsp>(act).Rc, 0);
  auto st = sim->Status();
  ASSERT_TRUE(st);
  // Activation keeps the address, length and CRC as given, and the status reports them.
  EXPECT_EQ((*st)["active"], (nlohmann::json{{"addr", 0x8000}, {"len", 300}, {"crc", 0xABCD}}));

  // A stuck device acknowledges the switch but stays where it is.
  ASSERT_TRUE(sim->Control("stuck-session on"));
  sw.Session = 1;
  EXPECT_EQ(call<ImageSessionWriteRsp>(sw).Rc, 0);
  EXPECT_EQ(call<ImageSessionReadRsp>(ImageSessionReadReq{}).Session, 2);
}

TEST_F(AmpsimE2e, AnswersInformationClipperLogLevelAndParameterWrites) {
  start({"--name", "Hall amp", "--sw-crc", "0x01020304", "--cliper", "3"});
  const auto info = call<SmsInfoReadRsp>(SmsInfoReadReq{});
  EXPECT_EQ(info.Name, "Hall amp");
  EXPECT_EQ(info.SwCrc, 0x01020304u);
  EXPECT_EQ(call<TuneCliperReadRsp>(TuneCliperReadReq{}).Cliper, 3);
  ASSERT_TRUE(sim->Control("cliper 0"));
  EXPECT_EQ(call<TuneCliperReadRsp>(TuneCliperReadReq{}).Cliper, 0);
  const auto ti = call<TuneInfoReadRsp>(TuneInfoReadReq{});
  // The tuning info reports the default 3114-byte EQ size.
  EXPECT_EQ(ti.EQSize, 3114);
  EXPECT_EQ(ti.Output, 12);

  TuneLogWriteReq lw;
  lw.Level = 4;
  EXPECT_EQ(call<TuneLogWriteRsp>(lw).Rc, 0);

  LogShowReq ls;
  ls.Module = 4;
  ls.Channel = 2;
  ls.Data = Bytes{0x10, 0, 0, 0, 0, 0, 0, 0};
  const auto echo = call<LogShowRsp>(ls);
  EXPECT_EQ(echo.Rc, 0);
  // An accepted 8-byte payload is echoed back unchanged.
  EXPECT_EQ(echo.Data, ls.Data);
  ls.Data = Bytes{1, 2, 3};
  EXPECT_EQ(call<LogShowRsp>(ls).Rc, 3) << "a delay is 8 bytes";
  ls.Data.reset();  // absent: travels as null
  EXPECT_EQ(call<LogShowRsp>(ls).Rc, 3);

  auto st = sim->Status();
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["logLevel"], 4);
  // Only the accepted write appears in params, its data as hex; the two refused writes left no
  // entry.
  EXPECT_EQ((*st)["params"],
            (nlohmann::json::array({{{"md", 4}, {"ch", 2}, {"data", "1000000000000000"}}})));
  auto reqs = sim->Requests();
  EXPECT_TRUE(reqs.back().body["data"].is_null());
}

TEST_F(AmpsimE2e, AnswersAnUnknownCommandWithRc8) {
  start();
  const Bytes req = {0, 0, 1, 0, 65, 0, 0x21, 9, 0xA0};  // read, group 65, id 9
  auto raw = port->Exchange(req, kWait);
  ASSERT_TRUE(raw) << raw.error().Message();
  EXPECT_EQ(HexString(*raw),
            "010005004100210"
            "9a1627263"
            "08");
}

// Each fault, switched on through the control channel, against one Version Read.
struct FaultCase {
  const char* control;
  const char* expect;  // "packet", "rc5", "none", "crc", "gone"
};

// Each fault case gets a fresh simulator and port through the fixture.
class AmpsimFaults : public AmpsimE2e, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(AmpsimFaults, VersionReadUnderFault) {
  start();
  ASSERT_TRUE(sim->Control(GetParam().control));
  const std::string expect = GetParam().expect;
  // A failed send is an expected outcome in the vanish case, so the result is kept rather than
  // asserted.
  const bool sent = bool(port->SendMessage(encode(VersionReadReq{}, 3)));
  // A vanished device fails the send itself, and the next read reports "device gone" instead of a
  // timeout.
  if (expect == "gone") {
    EXPECT_FALSE(sent) << "the line is dead";
    EXPECT_EQ(port->Next(kQuiet).error().Message(), "device gone");
    return;
  }
  ASSERT_TRUE(sent);
  std::vector<serial::RxEvent> events;
  // Events are collected until a packet arrives, until the first framing error in the crc case, or
  // until kQuiet passes with nothing.
  while (true) {
    auto e = port->Next(kQuiet);
    if (!e) {
      if (expect == "none") {
        // Only the silent case needs the timeout reason; the other modes stop the same way and are
        // judged below.
        EXPECT_EQ(e.error().Message(), "timeout");
      }
      break;
    }
    events.push_back(std::move(*e));
    if (events.back().kind == serial::RxEvent::Kind::kPacket) break;
    if (expect == "crc" && !events.back().error.msg.empty()) break;
  }
  if (expect == "packet" || expect == "rc5") {
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().kind, serial::RxEvent::Kind::kPacket);
    console::Capture quiet;
    auto rsp = decodeRsp(events.back().data);
    ASSERT_TRUE(rsp && *rsp);
    const auto& v = std::get<VersionReadRsp>(**rsp);
    EXPECT_EQ(v.Rc, expect == "rc5" ? 5 : 0);
    EXPECT_EQ(v.Version, expect == "rc5" ? "" : "D4460");
  }
  if (expect == "crc") {
    ASSERT_EQ(events.size(), 1u);
    // A corrupted CRC shows up as a single error event, with no packet before it.
    EXPECT_EQ(events[0].error.msg, "CRC error");
  }
  if (expect == "none") {
    EXPECT_TRUE(events.empty());
  }
  // Whatever the fault, the request was received and logged.
  EXPECT_TRUE(sim->WaitForRequests(1));
}

// In "rc 5 1 0" the trailing numbers match the version read's group 1 and id 0, and the request
// fails with rc 5. In "rc 5 65 1" they do not match, and the request is answered normally.
INSTANTIATE_TEST_SUITE_P(
    Modes, AmpsimFaults,
    ::testing::Values(FaultCase{"silent on", "none"}, FaultCase{"slow 150", "packet"},
                      FaultCase{"rc 5", "rc5"}, FaultCase{"rc 5 1 0", "rc5"},
                      FaultCase{"rc 5 65 1", "packet"}, FaultCase{"corrupt-crc on", "crc"},
                      FaultCase{"garbage on", "packet"}, FaultCase{"split 3", "packet"},
                      FaultCase{"vanish", "gone"}));

TEST_F(AmpsimE2e, GarbageLinesPrecedeAnIntactAnswer) {
  start({"--garbage"});
  ASSERT_TRUE(port->SendMessage(encode(VersionReadReq{}, 4)));
  std::vector<serial::RxEvent::Kind> kinds;
  // The loop runs until the first packet, so the kind of each event before it is recorded in
  // order.
  while (kinds.empty() || kinds.back() != serial::RxEvent::Kind::kPacket) {
    auto e = port->Next(kWait);
    ASSERT_TRUE(e) << e.error().Message();
    kinds.push_back(e->kind);
  }
  using K = serial::RxEvent::Kind;
  // With --garbage, one console line and one error come before the intact answer.
  EXPECT_EQ(kinds, (std::vector<K>{K::kConsole, K::kError, K::kPacket}));
}

TEST_F(AmpsimE2e, VanishesAfterNRequests) {
  start({"--vanish-after", "2"});
  EXPECT_EQ(call<VersionReadRsp>(VersionReadReq{}).Rc, 0);
  EXPECT_EQ(call<VersionReadRsp>(VersionReadReq{}).Rc, 0);
  ASSERT_TRUE(port->SendMessage(encode(VersionReadReq{}, 3)));
  auto gone = port->Next(kWait);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "device gone");
  // The pty path is removed once the device vanishes.
  EXPECT_FALSE(std::filesystem::exists(sim->PtyPath()));
  auto st = sim->Status();
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)["vanished"], true);
  EXPECT_EQ((*st)["requests"], 3) << "the third request was received, then the device went";
  // A vanished simulator still exits with code 0 when stopped.
  EXPECT_EQ(sim->Stop().value_or(-1), 0);
}

TEST_F(AmpsimE2e, SilenceCanBeSwitchedOffAgain) {
  start({"--silent"});
  ASSERT_TRUE(port->SendMessage(encode(VersionReadReq{}, 1)));
  // The silent device does not answer sequence 1 within kQuiet. The next call uses sequence 2, so
  // a late answer to the first would fail call's sequence check.
  EXPECT_FALSE(port->NextPacket(kQuiet));
  ASSERT_TRUE(sim->Control("silent off"));
  EXPECT_EQ(call<VersionReadRsp>(VersionReadReq{}, 2).Version, "D4460");
}

TEST_F(AmpsimE2e, SendsDeviceLogPacketsOnDemandAndOnATimer) {
  start();
  ASSERT_TRUE(sim->Control("dlt hello"));
  auto pkt = port->NextPacket(kWait);
  ASSERT_TRUE(pkt) << pkt.error().Message();
  // A device-log packet is a 14-byte header followed by the payload, here the 5 bytes of "hello".
  ASSERT_EQ(pkt->size(), 14u + 5);
  EXPECT_EQ((*pkt)[4], 0x43) << "receivers route device logs on byte 4";
  EXPECT_EQ(ToString(ByteView(*pkt).subspan(14)), "hello");

  ASSERT_TRUE(sim->Control("dlt-hex 00ff10"));
  pkt = port->NextPacket(kWait);
  ASSERT_TRUE(pkt);
  EXPECT_EQ(Bytes(pkt->begin() + 14, pkt->end()), (Bytes{0x00, 0xFF, 0x10}));

  // With the timer on, the simulator numbers its generated log packets from 1.
  ASSERT_TRUE(sim->Control("dlt-interval 20"));
  for (int i = 1; i <= 2; ++i) {
    pkt = port->NextPacket(kWait);
    ASSERT_TRUE(pkt) << pkt.error().Message();
    EXPECT_EQ(ToString(ByteView(*pkt).subspan(14)),
              "ampsim device log " + std::to_string(i) + "\n");
  }
  // The timer is switched off again before teardown.
  ASSERT_TRUE(sim->Control("dlt-interval 0"));
}

TEST_F(AmpsimE2e, AnswersConsoleLinesWithoutAFrameMarker) {
  start();
  // Console lines end in CRLF. A known command and an unknown one both get a console line back,
  // not a framed packet.
  ASSERT_TRUE(port->Write(ToBytes("version\r\nfrobnicate\r\n")));
  for (const char* expect : {"D4460", "unknown command: frobnicate"}) {
    auto e = port->Next(kWait);
    ASSERT_TRUE(e) << e.error().Message();
    EXPECT_EQ(e->kind, serial::RxEvent::Kind::kConsole);
    EXPECT_EQ(ToString(e->data), expect);
  }
  // The control channel can push a console line without any request.
  ASSERT_TRUE(sim->Control("console boot done"));
  auto e = port->Next(kWait);
  ASSERT_TRUE(e);
  EXPECT_EQ(ToString(e->data), "boot done");
  // The device keeps the lines it received, without their line endings.
  EXPECT_EQ(sim->ConsoleLines(), (std::vector<std::string>{"version", "frobnicate"}));
}

TEST_F(AmpsimE2e, ServesTheNextUserAfterAHangUp) {
  start();
  EXPECT_EQ(call<VersionReadRsp>(VersionReadReq{}).Rc, 0);
  // Output the first user never read is gone when the next one opens the port, as on
  // a real serial port; so is what the device sent while the port was closed.
  ASSERT_TRUE(sim->Control("dlt unread by the first user"));
  port.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the device see the hang-up
  (void)sim->Control("dlt sent while the port is closed");
  connect();
  // Sequence 9 differs from the first user's 7, so a stale answer left from before the hang-up
  // would fail call's sequence check.
  EXPECT_EQ(call<VersionReadRsp>(VersionReadReq{}, 9).Version, "D4460");
}

TEST_F(AmpsimE2e, SurvivesLineNoiseAndLogsWhatItCouldNotUse) {
  start();
  // Seeded noise, so a failure can be replayed with the same bytes.
  std::mt19937 rng(7);
  Bytes noise(20000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  ASSERT_TRUE(port->Write(noise));
  // More malformed lines follow the noise; the simulator must log them and keep going.
  ASSERT_TRUE(
      port->Write(ToBytes("\n\x09\x06!!!!\n\x14\x04"
                          "QUJD\n\x09\x06"
                          "AAA=\n")));
  // A frame whose body is not CBOR: logged with "bodyError" and answered with rc 3.
  const Bytes bad = {0, 0, 2, 0, 65, 0, 0x44, 3, 0xFF, 0xFF};
  ASSERT_TRUE(port->SendMessage(bad));
  auto raw = port->NextPacket(kWait);
  ASSERT_TRUE(raw) << raw.error().Message();
  EXPECT_EQ(HexString(*raw), "0100100041004403a362726303646e616d65606363726300");
  // Still a healthy device afterwards.
  EXPECT_EQ(call<VersionReadRsp>(VersionReadReq{}).Version, "D4460");
  bool sawBodyError = false, sawLineError = false;
  for (const auto& line : sim->LogLines()) {
    sawBodyError |= line.contains("bodyError");
    sawLineError |= line.contains("error");
  }
  EXPECT_TRUE(sawBodyError);
  EXPECT_TRUE(sawLineError);
}

// A paced line carries both ways at 115200 baud: an answer comes no sooner than the
// request's lines and its own have taken to cross it.
TEST_F(AmpsimE2e, PacedLineCarriesWholeAnswersAtLineSpeed) {
  start({"--pace"});
  // Reading the whole image first shows that a paced line still delivers complete answers.
  EXPECT_EQ(readImage().size(), 3114u);

  TuneWriteReq w;
  w.Address = 0;
  w.Len = 200;
  w.Op = 0;
  w.Data = Bytes(200, 0x5A);
  const Bytes msg = encode(w, 9);
  const auto t0 = std::chrono::steady_clock::now();
  auto raw = port->Exchange(msg, kWait);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(raw) << raw.error().Message();
  auto lineBytes = [](ByteView m) {
    std::int64_t n = 0;
    const auto lines = serial::FrameLines(m);
    EXPECT_TRUE(lines);
    if (lines)
      for (const auto& l : *lines) n += static_cast<std::int64_t>(l.size());
    return n;
  };
  // Ten bit times per byte (start bit, eight data bits, stop bit) at 115200 baud give 10^10 /
  // 115200 ≈ 86805 ns per byte, truncated by integer division.
  constexpr auto kByteTime = std::chrono::nanoseconds(1'000'000'000LL * 10 / 115200);
  // Only the framed line bytes from FrameLines count, both ways; for example, 300 line bytes each
  // way need at least 600 × 86805 ns ≈ 52 ms.
  EXPECT_GE(took, kByteTime * (lineBytes(msg) + lineBytes(*raw)));
}

TEST_F(AmpsimE2e, ControlChannelReportsErrorsAndEndsCleanly) {
  start();
  // An unknown command and bad arguments are reported as failures, and the channel stays usable
  // for the status call after them.
  EXPECT_FALSE(sim->Control("frobnicate"));
  EXPECT_FALSE(sim->Control("silent maybe"));
  EXPECT_FALSE(sim->Control("rc x"));
  auto st = sim->Status();
  ASSERT_TRUE(st);
  // The status reports the pty path the test connected to and the default identity.
  EXPECT_EQ((*st)["pty"], sim->PtyPath());
  EXPECT_EQ((*st)["identity"], "D4460");
  // Stop yields the simulator's exit code, 0 after a normal end.
  EXPECT_EQ(sim->Stop().value_or(-1), 0);
  EXPECT_EQ(sim->Stop().value_or(-1), 0) << "idempotent";
}

}  // namespace
}  // namespace kelp::test
