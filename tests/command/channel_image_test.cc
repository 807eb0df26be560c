// The single-step firmware image commands (read code 7) against the simulated amplifier.

#include "channel_fixture.h"

namespace kelp::command::testing {
namespace {

// Builds a code-7 request envelope; the body is pasted in as raw JSON text and left out when
// empty.
std::string image(std::string_view method, std::string_view type, std::string_view body = {}) {
  std::string p =
      R"({"method":")" + std::string(method) + R"(","type":")" + std::string(type) + "\"";
  if (!body.empty()) p += R"(,"body":)" + std::string(body);
  return p + "}";
}

TEST_F(ChannelTest, SessionWriteThenReadReportsTheMode) {
  StartSim();
  EXPECT_EQ(Read(7, image("session", "read")),
            R"({"method":"session","type":"readRsp","rc":0,"body":{"session":1}})");
  EXPECT_EQ(Read(7, image("session", "write", R"({"session":2})")),
            R"({"method":"session","type":"writeRsp","rc":0})");
  EXPECT_EQ(Read(7, image("session", "read")),
            R"({"method":"session","type":"readRsp","rc":0,"body":{"session":2}})");
  // All three session commands, the reads and the write, go to id 0 and differ only in op (2 for
  // the write).
  const auto writes = Requests(kImageGroup, 0);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[1].op, 2);
  EXPECT_EQ(writes[1].Int("session"), 2);
}

TEST_F(ChannelTest, SessionReadOfSilentDeviceReportsZero) {
  StartSim({"--silent"});
  EXPECT_EQ(Read(7, image("session", "read")),
            R"({"method":"session","type":"readRsp","rc":1,"body":{"session":0}})");
}

TEST_F(ChannelTest, DataWriteSendsLowBytes) {
  StartSim();
  // Data bytes above 255 are cut to their low byte: 300 is sent as 0x2C (44).
  EXPECT_EQ(Read(7, image("data", "write",
                          R"({"address":4096,"length":16,"offset":4,"data":[1,2,300]})")),
            R"({"method":"data","type":"writeRsp","rc":0})");
  const auto reqs = Requests(kImageGroup, 2);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].op, 2);
  EXPECT_EQ(reqs[0].Int("addr"), 4096);
  EXPECT_EQ(reqs[0].Int("len"), 16);
  EXPECT_EQ(reqs[0].Int("off"), 4);
  EXPECT_EQ(reqs[0].ByteString("data"), (Bytes{0x01, 0x02, 0x2C}));
  // Read back what was written (the rest of the erased flash reads 0xFF).
  EXPECT_EQ(
      Read(7, image("data", "read", R"({"address":4096,"length":8,"offset":2})")),
      R"({"method":"data","type":"readRsp","rc":0,"body":{"data":[255,255,1,2,44,255,255,255]}})");
}

TEST_F(ChannelTest, DataReadReturnsAsManyNumbersAsBytes) {
  // The simulator hands back at most 10 bytes per read, so a request for 16 yields 10 numbers.
  StartSim({"--image-read-max", "10"});
  const std::string reply =
      Read(7, image("data", "read", R"({"address":0,"length":16,"offset":0})"));
  EXPECT_EQ(
      reply,
      R"({"method":"data","type":"readRsp","rc":0,"body":{"data":[255,255,255,255,255,255,255,255,255,255]}})");
  Control("silent on");
  EXPECT_EQ(Read(7, image("data", "read", R"({"address":0,"length":16,"offset":0})")),
            R"({"method":"data","type":"readRsp","rc":1})");
}

TEST_F(ChannelTest, EraseAndActivatePassTheirFields) {
  StartSim();
  EXPECT_EQ(Read(7, image("erase", "write", R"({"address":134234112,"length":4096})")),
            R"({"method":"erase","type":"writeRsp","rc":0})");
  EXPECT_EQ(
      Read(7, image("active", "write", R"({"address":134234112,"length":4096,"crc":4294967295})")),
      R"({"method":"active","type":"writeRsp","rc":0})");
  const auto erase = Requests(kImageGroup, 1);
  ASSERT_EQ(erase.size(), 1u);
  EXPECT_EQ(erase[0].Int("addr"), 134234112);
  EXPECT_EQ(erase[0].Int("len"), 4096);
  const auto active = Requests(kImageGroup, 3);
  ASSERT_EQ(active.size(), 1u);
  // The largest 32-bit value comes through unchanged.
  EXPECT_EQ(active[0].Int("crc"), 4294967295);
  // The device's own code passes through.
  Control("rc 6 2 3");
  EXPECT_EQ(Read(7, image("active", "write", R"({"address":0,"length":1,"crc":1})")),
            R"({"method":"active","type":"writeRsp","rc":6})");
}

TEST_F(ChannelTest, InvalidBodiesAreRefusedWithoutTraffic) {
  StartSim();
  const std::pair<const char*, const char*> ops[] = {{"session", "write"},
                                                     {"erase", "write"},
                                                     {"data", "write"},
                                                     {"data", "read"},
                                                     {"active", "write"}};
  for (const auto& [method, type] : ops) {
    // A missing or broken body gets the method's response type with rc 1.
    const std::string want =
        std::string(R"({"method":")") + method + R"(","type":")" + type + R"(Rsp","rc":1})";
    EXPECT_EQ(Read(7, image(method, type)), want) << method;
    // The body here is a JSON string rather than an object, which also counts as invalid.
    EXPECT_EQ(Read(7, image(method, type, R"("{broken")")), want) << method;
  }
  // Not a single request reached the simulator for any of the ten refusals.
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ChannelTest, FailedExchangesAnswerRcOne) {
  // Without any answer from the device, each write command replies rc 1.
  StartSim({"--silent"});
  EXPECT_EQ(Read(7, image("session", "write", R"({"session":2})")),
            R"({"method":"session","type":"writeRsp","rc":1})");
  EXPECT_EQ(Read(7, image("erase", "write", R"({"address":0,"length":1})")),
            R"({"method":"erase","type":"writeRsp","rc":1})");
  EXPECT_EQ(Read(7, image("active", "write", R"({"address":0,"length":1,"crc":1})")),
            R"({"method":"active","type":"writeRsp","rc":1})");
}

}  // namespace
}  // namespace kelp::command::testing
