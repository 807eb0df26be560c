// The command channel's dispatch and its small commands against the simulated amplifier.

#include "channel_fixture.h"
#include "core/console.h"
#include "core/json_doc.h"

namespace kelp::command::testing {
namespace {

TEST_F(ChannelTest, ReadFramesWithoutHandlerAnswerWithoutTraffic) {
  StartSim();
  // An empty frame, with no code byte at all, gets the fixed two-byte reply 0x00 0x02.
  EXPECT_EQ(channel->AmpReadData(Bytes{}), (Bytes{0x00, 0x02}));
  EXPECT_EQ(Read(9), "");  // no envelope: no method
  for (int code : {0, 2, 5, 11, 255})
    EXPECT_EQ(Read(static_cast<std::uint8_t>(code), "{}"), "") << code;
  // Known codes answer empty when the method and type pair is not one they handle, such as a write
  // of a read-only method.
  EXPECT_EQ(Read(9, R"({"method":"version","type":"write"})"), "");
  EXPECT_EQ(Read(8, R"({"method":"info","type":"write"})"), "");
  EXPECT_EQ(Read(10, R"({"method":"presetAll","type":"write"})"), "");
  EXPECT_EQ(Read(7, R"({"method":"erase","type":"read","body":{"address":0,"length":4}})"), "");
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ChannelTest, WriteFramesAnswerZeroOrOneForEmpty) {
  StartSim();
  // Only an empty write frame returns 1; write code 7 accepts any payload and returns 0.
  EXPECT_EQ(channel->AmpWriteData(Bytes{}), 1);
  EXPECT_EQ(Write(7, "anything"), 0);
  EXPECT_EQ(Write(1), 0);  // an empty EQ document sends nothing
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ChannelTest, VersionReplyIsExact) {
  StartSim();
  // The version comes from the server itself and needs no device traffic.
  EXPECT_EQ(Read(9, R"({"method":"version","type":"read"})"),
            R"({"method":"version","type":"readRsp","rc":0,"body":{"version":"0.13.1"}})");
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ChannelTest, LinkStatusFollowsTheLink) {
  StartSim();
  EXPECT_EQ(Read(3), R"({"rc":0})");
  // Status code 3 reports only the link's own closing state and never asks the device.
  link->SetClosing(true);
  EXPECT_EQ(Read(3), R"({"rc":1})");
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ChannelTest, DeviceInformation) {
  StartSim({"--name", "D4460 DSP Amplifier", "--sw-ver", "1.4.2", "--sw-crc", "4294967295",
            "--hw-ver", "B2"});
  // The reply names the method "Info" in capitals, while the request says "info".
  EXPECT_EQ(Read(8, R"({"method":"info","type":"read"})"),
            R"({"method":"Info","type":"readRsp","rc":0,"body":{"name":"D4460 DSP Amplifier",)"
            R"("sw_ver":"1.4.2","sw_crc":4294967295,"hw_ver":"B2"}})");
  // Device information is a single read (op 0) of group 1, id 1.
  const auto reqs = Requests(1, 1);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].op, 0);
}

// Quotes and backslashes in a device text keep the reply valid JSON with the text intact.
TEST_F(ChannelTest, DeviceInformationKeepsQuotesAndBackslashes) {
  const std::string name = R"(Amp "Pro" \ {x}")";
  StartSim({"--name", name});
  const std::string reply = Read(8, R"({"method":"info","type":"read"})");
  // The reply must parse as JSON and give back the exact name.
  ASSERT_TRUE(JsonValid(reply)) << reply;
  EXPECT_EQ(JsonDoc::Parse(reply).Get("body.name").Text(), name);
}

TEST_F(ChannelTest, DeviceInformationFailsWithoutBody) {
  StartSim({"--silent"});
  EXPECT_EQ(Read(8, R"({"method":"info","type":"read"})"),
            R"({"method":"Info","type":"readRsp","rc":1})");
}

TEST_F(ChannelTest, ClipperStatus) {
  StartSim({"--cliper", "3"});
  // The key is spelled "cliper" both in the simulator option and in the reply.
  EXPECT_EQ(Read(6), R"({"rc":0,"cliper":3})");
  // The device's code is passed on in the reply's rc.
  Control("rc 7");
  EXPECT_EQ(JsonDoc::Parse(Read(6)).Get("rc").Int(), 7);
  Control("silent on");
  // When the device is silent the reply falls back to rc 1 and a clipper value of 0.
  EXPECT_EQ(Read(6), R"({"rc":1,"cliper":0})");
}

TEST_F(ChannelTest, LogLevelSendsTheTruncatedLevel) {
  StartSim();
  struct Case {
    std::string payload;
    std::int64_t level;
  };
  // Fractions are cut toward zero (3.9 gives 3), negatives are kept, and text with no level, or no
  // JSON at all, sends level 0.
  const Case cases[] = {
      {R"({"level": 3.9})", 3}, {"plain text", 0}, {R"({"level": -2})", -2},
      {R"({"other": 1})", 0},   {"", 0},
  };
  // Every write reports 0 and every case sends exactly one request, whatever the payload.
  for (const Case& c : cases) EXPECT_EQ(Write(5, c.payload), 0) << c.payload;
  const auto reqs = Requests(65, 4);
  ASSERT_EQ(reqs.size(), std::size(cases));
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].op, 2);
    EXPECT_EQ(reqs[i].Int("l"), cases[i].level) << cases[i].payload;
  }
}

TEST_F(ChannelTest, LogLevelOnSilentDeviceStillAnswersZero) {
  StartSim({"--silent"});
  EXPECT_EQ(Write(5, R"({"level": 1})"), 0);
  // The level is sent even though no answer comes back.
  EXPECT_EQ(Requests(65, 4).size(), 1u);
}

// Where a console line is a text followed by a value, one blank joins the two, on top of
// any blank the text ends with.
TEST_F(ChannelTest, ConsoleLinesJoinTextAndValueWithOneBlank) {
  StartSim();
  console::Capture cap;
  // An empty JSON object still goes through the EQ encode and send steps, whose console lines are
  // checked below.
  EXPECT_EQ(Write(1, "{}"), 0);                    // EQ write of an empty document
  EXPECT_EQ(Write(5, R"({"level": 3})"), 0);       // log level
  (void)Read(4, R"({"type":"call","preset":1})");  // preset action
  (void)Read(1);                                   // preset call
  const std::string text = cap.Text();
  for (const char* want :
       {"eqObj Encode:  ", "eqObj send:  ", "##Log Leve status::  0\n", "Preset  call 1\n",
        "==== Tune Mode:  0\n", "##Preset Data len:  ", "++++++++++++++++ Run time:  "}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
}

}  // namespace
}  // namespace kelp::command::testing
