// EQ write (write code 1) and EQ read-back (read code 1) against the simulated amplifier.

#include <fstream>

#include "channel_fixture.h"
#include "eq/eq_service.h"

namespace kelp::command::testing {
namespace {

// Management group and command id the tune writes go to; the read-back tests use id 1 in the same
// group.
constexpr int kTuneGroup = 65;
constexpr int kTuneWriteId = 1;
// Address at which mixer row 0 starts, where every mixerRow segment is written.
constexpr std::uint32_t kMixerBase = 2919;

// An EQ document whose only item is mixer row 0 with `n` coefficients 0, 1, 2, ...: one
// segment of n bytes at the mixer base.
std::string mixerRow(std::size_t n) {
  std::string row;
  // i % 100 keeps each coefficient below 100, so the byte check further down can compare sent[i]
  // with i % 100.
  for (std::size_t i = 0; i < n; ++i) row += (i ? "," : "") + std::to_string(i % 100);
  return R"({"Mixer":[{"channel":0,"param":{"mixer":{"0":[)" + row + "]}}}]}";
}

struct Piece {
  // Expected address, length and piece op of one tune write request.
  std::int64_t address, len, op;
};

TEST_F(ChannelTest, EqWriteSplitsSegmentsIntoPieces) {
  // A tune size of 4000 leaves room for a 450-byte mixer segment past the mixer base.
  StartSim({"--tune-size", "4000"});
  struct Case {
    std::size_t segment;
    std::vector<Piece> pieces;
  };
  // Pieces hold at most 200 bytes; op 1 marks a segment sent whole, op 0 a piece with more to
  // follow and op 2 the last piece. For example, 450 bytes go as 200 at the base, 200 at base +
  // 200 and 50 at base + 400.
  const Case cases[] = {
      {200, {{kMixerBase, 200, 1}}},
      {201, {{kMixerBase, 200, 0}, {kMixerBase + 200, 1, 2}}},
      {450, {{kMixerBase, 200, 0}, {kMixerBase + 200, 200, 0}, {kMixerBase + 400, 50, 2}}},
  };
  // The simulator's log keeps every earlier case's requests, so seen marks where this case's
  // pieces begin.
  std::size_t seen = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(Write(1, mixerRow(c.segment)), 0);
    const auto reqs = Requests(kTuneGroup, kTuneWriteId);
    ASSERT_EQ(reqs.size(), seen + c.pieces.size()) << c.segment;
    Bytes sent;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      const auto& r = reqs[seen + i];
      EXPECT_EQ(r.op, 2);
      EXPECT_EQ(r.Int("address"), c.pieces[i].address) << c.segment << " piece " << i;
      EXPECT_EQ(r.Int("len"), c.pieces[i].len) << c.segment << " piece " << i;
      EXPECT_EQ(r.Int("op"), c.pieces[i].op) << c.segment << " piece " << i;
      const Bytes data = r.ByteString("data").value_or(Bytes{});
      EXPECT_EQ(static_cast<std::int64_t>(data.size()), c.pieces[i].len);
      // The pieces' data is joined so the whole segment can be checked in order, byte by byte.
      sent.insert(sent.end(), data.begin(), data.end());
    }
    ASSERT_EQ(sent.size(), c.segment);
    for (std::size_t i = 0; i < sent.size(); ++i)
      ASSERT_EQ(sent[i], i % 100) << c.segment << " byte " << i;
    seen = reqs.size();
  }
}

TEST_F(ChannelTest, EqWriteOfAllGainsIsOnePiece) {
  StartSim();
  std::string items;
  // Channels 0 to 11 and 256 all sit next to each other in the image, so together they form a
  // single segment.
  for (int ch : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 256}) {
    items += (items.empty() ? "" : ",") + std::string(R"({"channel":)") + std::to_string(ch) +
             R"(,"param":{"gain":-3.5,"mute":1,"invert":0}})";
  }
  EXPECT_EQ(Write(1, R"({"Gain":[)" + items + "]}"), 0);
  const auto reqs = Requests(kTuneGroup, kTuneWriteId);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Int("address"), 2880);
  // 13 channels of 3 bytes each make 39.
  EXPECT_EQ(reqs[0].Int("len"), 39);
  EXPECT_EQ(reqs[0].Int("op"), 1);
  Bytes want;
  // Each channel gets the same three bytes because every item carries the same gain, mute and
  // invert.
  for (int i = 0; i < 13; ++i) want.insert(want.end(), {0x02, 0xFF, 0xDD});
  EXPECT_EQ(reqs[0].ByteString("data"), want);
}

TEST_F(ChannelTest, EqWriteSendsSeparateSegmentsSeparately) {
  StartSim();
  EXPECT_EQ(
      Write(1, R"({"Gain":[{"channel":0,"param":{"gain":1}},{"channel":2,"param":{"gain":1}}]})"),
      0);
  const auto reqs = Requests(kTuneGroup, kTuneWriteId);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Int("address"), 2880);
  // Channel 1 is missing, so channel 2 begins 6 bytes past channel 0 (3 bytes a channel) and goes
  // out as its own request.
  EXPECT_EQ(reqs[1].Int("address"), 2886);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.Int("len"), 3);
    EXPECT_EQ(r.Int("op"), 1);
  }
}

// A failed piece ends its segment only; the next segment still goes out.
TEST_F(ChannelTest, EqWriteGoesOnAfterAFailedSegment) {
  StartSim({"--tune-size", "4000"});
  // While the simulator is silent every request is still logged but none gets an answer.
  Control("silent on");
  std::string row;
  for (int i = 0; i < 450; ++i) row += i ? ",1" : "1";
  // The write still reports 0 even though its pieces fail.
  EXPECT_EQ(
      Write(1, R"({"Gain":[{"channel":0,"param":{"gain":1}}],"Mixer":[{"param":{"mixer":{"0":[)" +
                   row + "]}}}]}"),
      0);
  const auto reqs = Requests(kTuneGroup, kTuneWriteId);
  // The 450-byte mixer row has three pieces, and only the first of them (op 0) is sent before the
  // segment is dropped.
  ASSERT_EQ(reqs.size(), 2u);  // the gain segment, then the first mixer piece only
  EXPECT_EQ(reqs[0].Int("address"), 2880);
  EXPECT_EQ(reqs[1].Int("address"), kMixerBase);
  EXPECT_EQ(reqs[1].Int("op"), 0);
}

TEST_F(ChannelTest, EqReadBackEqualsTheDecodedImage) {
  Bytes image(3114);
  // i * 7 + 3 wraps in a byte and gives a non-uniform pattern, so a misplaced piece would decode
  // differently.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::string file = ::testing::TempDir() + "/kelp_eq_image.bin";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
  }
  StartSim({"--eq-image", file});
  eq::EqService service;
  // The expected reply is the server's own decoding of the same bytes.
  const std::string want = *service.EqDecode(image);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(Read(1), want);
  // Read in pieces of 200 from address 0 until the whole image is in.
  const auto reqs = Requests(kTuneGroup, 1);
  // 3114 bytes take 15 full pieces of 200 and a 16th, even though its length is still given as
  // 200.
  ASSERT_EQ(reqs.size(), 16u);
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].op, 0);
    EXPECT_EQ(reqs[i].Int("address"), static_cast<std::int64_t>(i * 200));
    EXPECT_EQ(reqs[i].Int("len"), 200);
  }
}

TEST_F(ChannelTest, EqReadBackOfShortImageIsEmpty) {
  // A one-byte tune image: the single read comes back short and the reply is empty.
  StartSim({"--tune-size", "1"});
  EXPECT_EQ(Read(1), "");
  EXPECT_EQ(Requests(kTuneGroup, 1).size(), 1u);
}

}  // namespace
}  // namespace kelp::command::testing
