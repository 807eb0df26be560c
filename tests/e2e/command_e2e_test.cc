// The command channel through the real server: SerialRead and SerialWrite frames from a
// real gRPC client, answered by ampsim.

#include <nlohmann/json.hpp>

#include "amp_fixture.h"

namespace kelp::testing {
namespace {

std::string Frame(int code, const std::string& payload = "") {
  return std::string(1, static_cast<char>(code)) + payload;
}

class CommandE2E : public AmpFixture {};

// No Open precedes these reads, so every reply here is given while the link is closed.
TEST_F(CommandE2E, ReadFramesWithoutDevice) {
  Start({{}});
  EXPECT_EQ(Read(""), std::string("\x00\x02", 2));
  EXPECT_EQ(Read(Frame(9)), "");
  // A frame with a code but an empty or empty-object body gets an empty reply.
  EXPECT_EQ(Read(Frame(2, "{}")), "");
  EXPECT_EQ(Read(Frame(9, R"({"method":"version","type":"read"})")),
            R"({"method":"version","type":"readRsp","rc":0,"body":{"version":"0.13.1"}})");
}

// Code 3 reports the link each time it is asked: rc 1 while closed, 0 after Open, and 1 again
// after Close.
TEST_F(CommandE2E, LinkStatusFollowsTheLink) {
  Start({{}});
  EXPECT_EQ(Read(Frame(3)), R"({"rc":1})");
  ASSERT_TRUE(Open().status());
  EXPECT_EQ(Read(Frame(3)), R"({"rc":0})");
  ASSERT_TRUE(Close().status());
  EXPECT_EQ(Read(Frame(3)), R"({"rc":1})");
}

TEST_F(CommandE2E, DeviceInformationAndClipper) {
  // The hex CRC option comes back as the decimal number 3735928559, and the method name comes back
  // as Info. ordered_json keeps key order, so the dump compares the whole reply.
  Start({{"--name", "Amp \"Pro\"", "--sw-ver", "1.4.2", "--sw-crc", "0xDEADBEEF", "--hw-ver", "B2",
          "--cliper", "2"}});
  ASSERT_TRUE(Open().status());
  const std::string info = Read(Frame(8, R"({"method":"info","type":"read"})"));
  auto doc = nlohmann::ordered_json::parse(info);  // valid JSON although the name holds quotes
  EXPECT_EQ(
      doc.dump(),
      R"({"method":"Info","type":"readRsp","rc":0,"body":{"name":"Amp \"Pro\"","sw_ver":"1.4.2","sw_crc":3735928559,"hw_ver":"B2"}})");
  EXPECT_EQ(Read(Frame(6)), R"({"rc":0,"cliper":2})");
}

TEST_F(CommandE2E, LogLevelWrites) {
  Start({{}});
  ASSERT_TRUE(Open().status());
  // Each case pairs a payload with the level the simulator must log. 3.9 becomes 3, and a non-JSON
  // payload gives level 0 and the invalid-JSON console line checked after the loop.
  for (const auto& [payload, level] :
       {std::pair{std::string(R"({"level": 3.9})"), 3}, {std::string("verbose"), 0}}) {
    // Counting first lets WaitForRequests wait for exactly the one request this write causes.
    const std::size_t before = Sim().Requests().size();
    auto st = Write(Frame(5, payload));
    EXPECT_FALSE(st.status()) << payload;  // a handled command returns 0
    EXPECT_EQ(st.error(), "okay");
    auto reqs = Sim().WaitForRequests(before + 1);
    ASSERT_TRUE(reqs);
    EXPECT_EQ(reqs->back().Ogi(), (std::tuple{2, 65, 4}));
    EXPECT_EQ(reqs->back().Int("l"), level) << payload;
  }
  EXPECT_TRUE(Server().WaitStdout("Json is not valid!!!"));
}

}  // namespace
}  // namespace kelp::testing
