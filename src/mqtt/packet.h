#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/result.h"

namespace kelp::mqtt {

// Largest "remaining length" (variable header plus payload) the broker accepts. A
// client announcing more is disconnected before its body is buffered. The protocol's
// own ceiling is 268,435,455; 1 MiB bounds what one connection can make us hold.
inline constexpr std::size_t kMaxPacketSize = 1024 * 1024;

// Protocol levels of the two accepted versions.
inline constexpr std::uint8_t kLevelMqtt31 = 3;   // "MQIsdp"
inline constexpr std::uint8_t kLevelMqtt311 = 4;  // "MQTT"

enum class PacketType : std::uint8_t {
  kConnect = 1,
  kConnack = 2,
  kPublish = 3,
  kPuback = 4,
  kPubrec = 5,
  kPubrel = 6,
  kPubcomp = 7,
  kSubscribe = 8,
  kSuback = 9,
  kUnsubscribe = 10,
  kUnsuback = 11,
  kPingreq = 12,
  kPingresp = 13,
  kDisconnect = 14,
};

// CONNACK return codes.
enum class ConnackCode : std::uint8_t {
  kAccepted = 0,
  kBadProtocolVersion = 1,
  kIdentifierRejected = 2,
  kNotAuthorized = 5,
};

// SUBACK return code for a refused filter.
inline constexpr std::uint8_t kSubackFailure = 0x80;

// Decoded packets refer into the bytes they were decoded from (string views), so they
// are valid only while those bytes live and unchanged.
struct Will {
  std::string_view topic;
  std::string_view payload;
  std::uint8_t qos = 0;
  bool retain = false;

  bool operator==(const Will&) const = default;
};

struct Connect {
  std::string_view protocolName = "MQTT";
  std::uint8_t protocolLevel = kLevelMqtt311;
  bool cleanSession = true;
  std::uint16_t keepAlive = 0;  // seconds; 0 disables the keep-alive check
  std::string_view clientId;
  std::optional<Will> will;
  std::optional<std::string_view> username;
  std::optional<std::string_view> password;

  bool operator==(const Connect&) const = default;
};

struct Connack {
  bool sessionPresent = false;
  ConnackCode code = ConnackCode::kAccepted;

  bool operator==(const Connack&) const = default;
};

struct Publish {
  bool dup = false;
  std::uint8_t qos = 0;
  bool retain = false;
  std::string_view topic;
  std::uint16_t packetId = 0;  // only present on the wire when qos > 0
  std::string_view payload;

  bool operator==(const Publish&) const = default;
};

// PUBACK, PUBREC, PUBREL, PUBCOMP and UNSUBACK: a type and a packet identifier.
struct Ack {
  PacketType type = PacketType::kPuback;
  std::uint16_t packetId = 0;

  bool operator==(const Ack&) const = default;
};

struct TopicRequest {
  std::string_view filter;
  std::uint8_t qos = 0;

  bool operator==(const TopicRequest&) const = default;
};

struct Subscribe {
  std::uint16_t packetId = 0;
  std::vector<TopicRequest> topics;  // at least one

  bool operator==(const Subscribe&) const = default;
};

struct Suback {
  std::uint16_t packetId = 0;
  std::vector<std::uint8_t> codes;  // granted QoS or kSubackFailure, one per request

  bool operator==(const Suback&) const = default;
};

struct Unsubscribe {
  std::uint16_t packetId = 0;
  std::vector<std::string_view> filters;  // at least one

  bool operator==(const Unsubscribe&) const = default;
};

// PINGREQ, PINGRESP and DISCONNECT: a type alone.
struct Bare {
  PacketType type = PacketType::kPingreq;

  bool operator==(const Bare&) const = default;
};

using Packet = std::variant<Connect, Connack, Publish, Ack, Subscribe, Suback, Unsubscribe, Bare>;

// The fixed header at the front of a packet.
struct FixedHeader {
  std::uint8_t first = 0;           // packet type (high nibble) and flags (low nibble)
  std::size_t headerSize = 0;       // bytes of the fixed header itself (2 to 5)
  std::size_t remainingLength = 0;  // bytes that follow the fixed header

  PacketType Type() const { return static_cast<PacketType>(first >> 4); }
  std::size_t Total() const { return headerSize + remainingLength; }
};

enum class FrameStatus { kComplete, kNeedMore, kMalformed, kTooLarge };

// Reads the fixed header at the front of `in`. kComplete means `out` is filled (the
// body may still be incomplete: compare out.Total() with in.size()); kNeedMore means
// the header itself is cut short; kTooLarge means the remaining length exceeds
// `maxRemaining`; kMalformed means the length field is longer than four bytes.
FrameStatus ReadFixedHeader(ByteView in, std::size_t maxRemaining, FixedHeader& out);

// Decodes one packet from its fixed header's first byte and its body (the remaining
// length bytes). Checks every rule of MQTT 3.1 and 3.1.1 that a codec can check:
// reserved flags, string lengths and UTF-8 well-formedness, QoS values, non-zero packet
// identifiers, trailing bytes. Topic and filter syntax is left to the caller, which
// decides what to do with a bad one.
Result<Packet> DecodePacket(std::uint8_t first, ByteView body);

// ReadFixedHeader and DecodePacket for one complete packet filling all of `in`.
Result<Packet> Decode(ByteView in, std::size_t maxRemaining = kMaxPacketSize);

// Appends the wire form of `packet` to `out`.
void Encode(Bytes& out, const Packet& packet);

// Appends a PUBLISH packet; the broker's hot path, without going through Packet.
void EncodePublish(Bytes& out, const Publish& p);

// True when `s` is well-formed UTF-8 without U+0000 and without surrogate code points,
// as MQTT requires of every text field.
bool ValidMqttUtf8(std::string_view s);

}  // namespace kelp::mqtt
