// Presets through read codes 10 and 4 against the simulated amplifier.

#include "channel_fixture.h"
#include "core/json_doc.h"
#include "platform/gb18030.h"

namespace kelp::command::testing {
namespace {

const char* kPresetAll = R"({"method":"presetAll","type":"read"})";

std::string hexOf(std::string_view bytes) { return HexString(ToBytes(bytes)); }

// The list asks for slots 1 to 6 one by one; a slot that fails to read is listed as invalid, yet
// the list itself still answers rc 0.
TEST_F(ChannelTest, PresetListOfSilentDeviceHasSixInvalidSlots) {
  StartSim({"--silent"});
  std::string want = R"({"method":"presetAll","type":"readRsp","rc":0,"body":{"list":[)";
  for (int slot = 1; slot <= 6; ++slot) {
    if (slot > 1) want += ",";
    want += R"({"preset":)" + std::to_string(slot) + R"(,"valid":false,"name":"","crc":0})";
  }
  want += "]}}";
  EXPECT_EQ(Read(10, kPresetAll), want);
  const auto reqs = Requests(65, 3);
  ASSERT_EQ(reqs.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(reqs[i].Int("preset"), i + 1);
}

TEST_F(ChannelTest, PresetListReportsStoredSlots) {
  // Slot names are given in UTF-8 here, and the replies show them decoded back from GB18030.
  StartSim({"--clear-presets", "--preset", "1:Bass:7", "--preset", "3:会议室:4294967295"});
  EXPECT_EQ(Read(10, kPresetAll),
            R"({"method":"presetAll","type":"readRsp","rc":0,"body":{"list":[)"
            R"({"preset":1,"valid":true,"name":"Bass","crc":7},)"
            R"({"preset":2,"valid":false,"name":"","crc":0},)"
            R"({"preset":3,"valid":true,"name":"会议室","crc":4294967295},)"
            R"({"preset":4,"valid":false,"name":"","crc":0},)"
            R"({"preset":5,"valid":false,"name":"","crc":0},)"
            R"({"preset":6,"valid":false,"name":"","crc":0}]}})");
}

TEST_F(ChannelTest, PresetReadDecodesTheName) {
  StartSim({"--clear-presets", "--preset", "3:会议室:9"});
  EXPECT_EQ(Read(10, R"({"method":"preset","type":"read","body":{"preset":3}})"),
            R"({"method":"preset","type":"readRsp","rc":0,"body":{"name":"会议室","crc":9}})");
  // An empty slot: the device's code, with the body all the same.
  EXPECT_EQ(Read(10, R"({"method":"preset","type":"read","body":{"preset":4}})"),
            R"({"method":"preset","type":"readRsp","rc":5,"body":{"name":"","crc":0}})");
  // A body that is not an object is refused with rc 1 before any request goes out, so only two
  // requests are counted.
  EXPECT_EQ(Read(10, R"({"method":"preset","type":"read","body":"not json"})"),
            R"({"method":"preset","type":"readRsp","rc":1})");
  EXPECT_EQ(Requests(65, 3).size(), 2u);
}

TEST_F(ChannelTest, PresetReadDropsACharacterCutAtByteTwenty) {
  // "a" and ten two-byte characters: byte 20 is the first half of the tenth character.
  const std::string stored = *platform::Utf8ToGb18030("a一二三四五六七八九十");
  // --preset-hex stores the raw GB18030 bytes, so the name can be longer than the 20 bytes that
  // come back.
  StartSim({"--clear-presets", "--preset-hex", "2:" + hexOf(stored) + ":1"});
  // Of the 21 stored bytes only 20 come back; the trailing half character is dropped, leaving "a"
  // and nine characters.
  EXPECT_EQ(
      Read(10, R"({"method":"preset","type":"read","body":{"preset":2}})"),
      R"({"method":"preset","type":"readRsp","rc":0,"body":{"name":"a一二三四五六七八九","crc":1}})");
}

TEST_F(ChannelTest, PresetReadOfSilentDeviceFails) {
  StartSim({"--silent"});
  EXPECT_EQ(Read(10, R"({"method":"preset","type":"read","body":{"preset":1}})"),
            R"({"method":"preset","type":"readRsp","rc":1})");
}

TEST_F(ChannelTest, PresetStoreSendsTheFirstTwentyBytesOfTheName) {
  StartSim({"--clear-presets"});
  EXPECT_EQ(Read(10, R"({"method":"preset","type":"write",)"
                     R"("body":{"preset":2,"name":"一二三四五六七八九十百","action":"store"}})"),
            R"({"method":"preset","type":"writeRsp","rc":0})");
  const auto reqs = Requests(65, 3);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].op, 2);
  EXPECT_EQ(reqs[0].Int("type"), 1);
  EXPECT_EQ(reqs[0].Int("preset"), 2);
  // Eleven characters take 22 bytes in GB18030, and the first 20 bytes hold exactly ten whole
  // characters.
  EXPECT_EQ(reqs[0].TextBytes("name"), *platform::Utf8ToGb18030("一二三四五六七八九十"));
  // The stored name reads back as the ten characters.
  EXPECT_EQ(JsonDoc::Parse(Read(10, R"({"method":"preset","type":"read","body":{"preset":2}})"))
                .Get("body.name")
                .Text(),
            "一二三四五六七八九十");
}

TEST_F(ChannelTest, PresetWriteActionsAndRefusals) {
  StartSim({"--clear-presets", "--preset", "1:Bass:7"});
  struct Case {
    std::string body;
    std::int64_t rc;
    std::optional<std::int64_t> type;  // the action code sent, none when nothing is sent
  };
  // Action codes sent are call 0 and delete 2 (store is 1); an unknown action, or "Call" with a
  // capital, is refused with no request.
  const Case cases[] = {
      {R"({"preset":1,"name":"Bass","action":"call"})", 0, 0},
      {R"({"preset":1,"action":"delete"})", 0, 2},
      {R"({"preset":1,"action":"delete"})", 5, 2},  // the device's own code passes through
      {R"({"preset":1,"name":"x","action":"rename"})", 1, std::nullopt},
      {R"({"preset":1,"name":"x","action":"Call"})", 1, std::nullopt},
      {R"("not json")", 1, std::nullopt},
  };
  // Counts the requests expected so far; each case with an action code adds one.
  std::size_t sent = 0;
  for (const Case& c : cases) {
    const std::string reply =
        Read(10, R"({"method":"preset","type":"write","body":)" + c.body + "}");
    EXPECT_EQ(reply, R"({"method":"preset","type":"writeRsp","rc":)" + std::to_string(c.rc) + "}")
        << c.body;
    const auto reqs = Requests(65, 3);
    if (c.type) {
      ASSERT_EQ(reqs.size(), ++sent) << c.body;
      EXPECT_EQ(reqs.back().Int("type"), *c.type) << c.body;
    } else {
      EXPECT_EQ(reqs.size(), sent) << c.body;
    }
  }
  // A missing body is refused without traffic.
  EXPECT_EQ(Read(10, R"({"method":"preset","type":"write"})"),
            R"({"method":"preset","type":"writeRsp","rc":1})");
  EXPECT_EQ(Requests(65, 3).size(), sent);
}

TEST_F(ChannelTest, OlderPresetCommandSendsAGeneratedName) {
  StartSim({"--clear-presets"});
  // The code-4 command sends a generated name of the form "preset <slot>" rather than one from the
  // payload.
  EXPECT_EQ(Read(4, R"({"type": "store", "preset": 2})"), R"({"rc":0})");
  auto reqs = Requests(65, 3);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Int("type"), 1);
  EXPECT_EQ(reqs[0].Int("preset"), 2);
  EXPECT_EQ(reqs[0].TextBytes("name"), "preset 2");

  // Slot 4 is empty, and the device's code 5 comes back in rc.
  EXPECT_EQ(Read(4, R"({"type": "call", "preset": 4})"), R"({"rc":5})");
  // An unknown type, or a payload that is not JSON, answers empty and sends nothing.
  EXPECT_EQ(Read(4, R"({"type": "rename", "preset": 2})"), "");
  EXPECT_EQ(Read(4, "hello"), "");
  EXPECT_EQ(Requests(65, 3).size(), 2u);

  Control("silent on");
  // When the device is silent, the code-4 command answers empty rather than with an rc.
  EXPECT_EQ(Read(4, R"({"type": "delete", "preset": 2})"), "");
}

}  // namespace
}  // namespace kelp::command::testing
