/*
 * Tests the MQTT packet codec against hand-written wire bytes. A table of canonical packets checks
 * both directions at once: each buffer must decode to the expected Packet, and that Packet must
 * encode back to the identical bytes. Other tests cover a CONNECT at an unsupported protocol
 * level, a list of malformed inputs that must all fail with the shared error prefix, stream
 * framing and the size limit in ReadFixedHeader, and the MQTT UTF-8 check.
 */
#include "mqtt/packet.h"

#include <gtest/gtest.h>

#include <string>

namespace kelp::mqtt {
namespace {

// Callers pass "..."sv literals so that embedded zero bytes are kept; a plain literal converted to
// string_view would stop at the first zero byte.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// One canonical packet: the exact bytes the encoder must produce and the value the decoder must
// return for them.
struct WireCase {
  const char* name;
  Bytes wire;
  Packet packet;
};

// Canonical packets: decoding gives the value, encoding the value gives the bytes back.
std::vector<WireCase> WireCases() {
  using namespace std::string_view_literals;
  // Literals are split where a hex escape is followed by a character that is also a hex digit,
  // because an escape swallows every hex digit after it. Fields a case does not name keep their
  // struct defaults, which must agree with the bytes.
  return {
      {"connect minimal", B("\x10\x0c\x00\x04MQTT\x04\x02\x00\x3c\x00\x00"sv),
       Connect{.cleanSession = true, .keepAlive = 60, .clientId = ""}},
      {"connect full",
       B("\x10\x23\x00\x04MQTT\x04\xee\x00\x0a\x00\x01"
         "c\x00\x03w/t\x00\x03"
         "bye\x00\x04user\x00\x04pw\x00\x01"sv),
       Connect{.cleanSession = true,
               .keepAlive = 10,
               .clientId = "c",
               .will = Will{.topic = "w/t", .payload = "bye", .qos = 1, .retain = true},
               .username = "user",
               .password = "pw\x00\x01"sv}},
      {"connect 3.1", B("\x10\x0f\x00\x06MQIsdp\x03\x00\x00\x00\x00\x01x"sv),
       Connect{.protocolName = "MQIsdp",
               .protocolLevel = kLevelMqtt31,
               .cleanSession = false,
               .clientId = "x"}},
      {"connack", B("\x20\x02\x01\x00"sv), Connack{.sessionPresent = true}},
      {"publish qos0",
       B("\x30\x05\x00\x01"
         "ahi"sv),
       Publish{.topic = "a", .payload = "hi"}},
      {"publish qos1 dup retain",
       B("\x3b\x06\x00\x02"
         "a/\x12\x34"
         ""sv),
       Publish{.dup = true, .qos = 1, .retain = true, .topic = "a/", .packetId = 0x1234}},
      {"publish qos2",
       B("\x34\x06\x00\x01"
         "a\x00\x07z"sv),
       Publish{.qos = 2, .topic = "a", .packetId = 7, .payload = "z"}},
      {"puback", B("\x40\x02\x00\x05"sv), Ack{.type = PacketType::kPuback, .packetId = 5}},
      {"pubrec", B("\x50\x02\x00\x05"sv), Ack{.type = PacketType::kPubrec, .packetId = 5}},
      {"pubrel", B("\x62\x02\x00\x05"sv), Ack{.type = PacketType::kPubrel, .packetId = 5}},
      {"pubcomp", B("\x70\x02\x00\x05"sv), Ack{.type = PacketType::kPubcomp, .packetId = 5}},
      {"subscribe", B("\x82\x0c\x00\x09\x00\x01#\x02\x00\x03+/b\x00"sv),
       Subscribe{.packetId = 9, .topics = {{"#", 2}, {"+/b", 0}}}},
      {"suback", B("\x90\x04\x00\x09\x02\x80"sv), Suback{.packetId = 9, .codes = {2, 0x80}}},
      {"unsubscribe", B("\xa2\x05\x00\x09\x00\x01#"sv),
       Unsubscribe{.packetId = 9, .filters = {"#"}}},
      {"unsuback", B("\xb0\x02\x00\x09"sv), Ack{.type = PacketType::kUnsuback, .packetId = 9}},
      {"pingreq", B("\xc0\x00"sv), Bare{.type = PacketType::kPingreq}},
      {"pingresp", B("\xd0\x00"sv), Bare{.type = PacketType::kPingresp}},
      {"disconnect", B("\xe0\x00"sv), Bare{.type = PacketType::kDisconnect}},
  };
}

TEST(PacketCodec, DecodesAndEncodesEveryPacketType) {
  // ASSERT_TRUE inside the loop ends the whole test at the first case that fails to decode, and
  // SCOPED_TRACE names that case.
  for (const auto& c : WireCases()) {
    SCOPED_TRACE(c.name);
    auto decoded = Decode(c.wire);
    ASSERT_TRUE(decoded) << decoded.error().Message();
    EXPECT_EQ(*decoded, c.packet);
    Bytes encoded;
    Encode(encoded, c.packet);
    // Byte equality proves the encoder's output is canonical, not merely decodable.
    EXPECT_EQ(encoded, c.wire);
  }
}

TEST(PacketCodec, UnsupportedProtocolLevelDecodesForARefusal) {
  // An MQTT 5 CONNECT: properties follow the keep-alive, which this codec does not read.
  auto p = Decode(B(std::string_view("\x10\x0d\x00\x04MQTT\x05\x02\x00\x3c\x00\x00\x00", 15)));
  ASSERT_TRUE(p);
  const auto& c = std::get<Connect>(*p);
  // Decoding succeeds and keeps the level, so the refusal can report which version was asked for.
  EXPECT_EQ(c.protocolLevel, 5);
}

TEST(PacketCodec, RejectsMalformedPackets) {
  using namespace std::string_view_literals;
  const struct {
    const char* name;
    Bytes wire;
  } cases[] = {
      {"reserved type 0", B("\x00\x00"sv)},
      {"reserved type 15", B("\xf0\x00"sv)},
      {"pubrel without its flags", B("\x60\x02\x00\x01"sv)},
      {"subscribe without its flags", B("\x80\x06\x00\x01\x00\x01"
                                        "a\x00"sv)},
      {"pingreq with flags", B("\xc1\x00"sv)},
      {"pingreq with a body", B("\xc0\x01\x00"sv)},
      {"publish qos 3", B("\x36\x05\x00\x01"
                          "a\x00\x01"sv)},
      {"publish qos1 id 0", B("\x32\x05\x00\x01"
                              "a\x00\x00"sv)},
      {"publish topic past end", B("\x30\x03\x00\x05"
                                   "a"sv)},
      {"publish topic overlong NUL", B("\x30\x04\x00\x02\xc0\x80"sv)},
      {"publish topic NUL", B("\x30\x03\x00\x01\x00"sv)},
      {"publish topic surrogate", B("\x30\x05\x00\x03\xed\xa0\x80"sv)},
      {"puback id 0", B("\x40\x02\x00\x00"sv)},
      {"puback too long", B("\x40\x03\x00\x01\x00"sv)},
      {"connect unknown protocol", B("\x10\x0c\x00\x04MQTX\x04\x02\x00\x3c\x00\x00"sv)},
      {"connect reserved flag", B("\x10\x0c\x00\x04MQTT\x04\x03\x00\x3c\x00\x00"sv)},
      {"connect will qos without will", B("\x10\x0c\x00\x04MQTT\x04\x0a\x00\x3c\x00\x00"sv)},
      {"connect will qos 3", B("\x10\x12\x00\x04MQTT\x04\x1e\x00\x3c\x00\x00\x00\x01t\x00\x01m"sv)},
      {"connect password alone", B("\x10\x10\x00\x04MQTT\x04\x42\x00\x3c\x00\x00\x00\x02pw"sv)},
      {"connect trailing bytes", B("\x10\x0d\x00\x04MQTT\x04\x02\x00\x3c\x00\x00\x00"sv)},
      {"connect truncated", B("\x10\x08\x00\x04MQTT\x04\x02"sv)},
      {"connect bad client id", B("\x10\x0e\x00\x04MQTT\x04\x02\x00\x3c\x00\x02\xff\xfe"sv)},
      {"subscribe no topics", B("\x82\x02\x00\x01"sv)},
      {"subscribe qos 3", B("\x82\x06\x00\x01\x00\x01"
                            "a\x03"sv)},
      {"subscribe reserved qos bits", B("\x82\x06\x00\x01\x00\x01"
                                        "a\x40"sv)},
      {"subscribe missing qos", B("\x82\x05\x00\x01\x00\x01"
                                  "a"sv)},
      {"subscribe id 0", B("\x82\x06\x00\x00\x00\x01"
                           "a\x00"sv)},
      {"unsubscribe no topics", B("\xa2\x02\x00\x01"sv)},
      {"suback bad code", B("\x90\x03\x00\x01\x03"sv)},
      {"connack reserved flag", B("\x20\x02\x02\x00"sv)},
      {"length longer than body", B("\xc0\x01"sv)},
      {"length shorter than body", B("\x30\x03\x00\x01"
                                     "ab"sv)},
      {"five-byte length", B("\x30\xff\xff\xff\xff\x01"sv)},
  };
  // Every case must fail in Decode itself, whether in framing, flag checks or a per-type decoder.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Decode(c.wire);
    ASSERT_FALSE(p);
    // rfind with position 0 can only match at the start, so this checks the message begins with
    // the shared prefix.
    EXPECT_EQ(p.error().Message().rfind("malformed packet: ", 0), 0u) << p.error().Message();
  }
}

TEST(PacketCodec, FixedHeaderFramesAStream) {
  FixedHeader h;
  // One byte cannot hold even the shortest fixed header.
  EXPECT_EQ(ReadFixedHeader(B("\x30"), 100, h), FrameStatus::kNeedMore);
  EXPECT_EQ(ReadFixedHeader(B("\x30\x80"), 100, h), FrameStatus::kNeedMore);
  // The limit is high enough that only the missing end of the length bytes makes this fail.
  EXPECT_EQ(ReadFixedHeader(B("\x30\xff\xff\xff\xff"), 1 << 30, h), FrameStatus::kMalformed);

  // 0xC1 0x02 is 65 + 2 * 128 = 321, so the header takes 3 bytes and the packet 324 in all.
  ASSERT_EQ(ReadFixedHeader(B("\x30\xc1\x02"), 1000, h), FrameStatus::kComplete);
  EXPECT_EQ(h.Type(), PacketType::kPublish);
  EXPECT_EQ(h.headerSize, 3u);
  EXPECT_EQ(h.remainingLength, 321u);
  EXPECT_EQ(h.Total(), 324u);

  // Too large is known from the header alone, before any of the body arrives.
  EXPECT_EQ(ReadFixedHeader(B("\x30\xc1\x02"), 320, h), FrameStatus::kTooLarge);
  Bytes big;
  // Remaining length is 2 for the topic prefix, 1 for the topic and kMaxPacketSize for the
  // payload, that is kMaxPacketSize + 3.
  EncodePublish(big, Publish{.topic = "t", .payload = std::string(kMaxPacketSize, 'x')});
  EXPECT_FALSE(Decode(big));
  // With the limit raised to exactly that length, the same bytes decode.
  EXPECT_TRUE(Decode(big, kMaxPacketSize + 3));
}

TEST(PacketCodec, ValidatesMqttUtf8) {
  using namespace std::string_view_literals;
  // An empty string is valid text.
  EXPECT_TRUE(ValidMqttUtf8(""));
  EXPECT_TRUE(ValidMqttUtf8("mcu/log"));
  EXPECT_TRUE(ValidMqttUtf8("\xe6\x97\xa5\xe5\xbf\x97"));  // 日志
  EXPECT_TRUE(ValidMqttUtf8("\xf0\x9f\x8e\xb5"));          // U+1F3B5
  // The sv suffix is needed here to keep the zero byte in the view.
  EXPECT_FALSE(ValidMqttUtf8("a\0b"sv));                   // U+0000
  EXPECT_FALSE(ValidMqttUtf8("\xc0\xaf"));                 // overlong '/'
  EXPECT_FALSE(ValidMqttUtf8("\xed\xbf\xbf"));             // surrogate
  EXPECT_FALSE(ValidMqttUtf8("\xf4\x90\x80\x80"));         // above U+10FFFF
  EXPECT_FALSE(ValidMqttUtf8("\xe6\x97"));                 // cut short
  EXPECT_FALSE(ValidMqttUtf8("\x80"));                     // stray continuation
}

}  // namespace
}  // namespace kelp::mqtt
