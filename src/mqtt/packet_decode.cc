/*
 * Turns MQTT 3.1 and 3.1.1 wire bytes into Packet values and rejects anything that breaks the
 * rules with a "malformed packet: " error. ReadFixedHeader frames a packet from its first byte and
 * its variable-length remaining length. DecodePacket checks the type and the fixed-header flags,
 * then hands a Reader over the body to one per-type decoder. Each decoder pulls fields in wire
 * order through that Reader, whose cursor only moves forward. Text fields read through Text into
 * the packet are string_views into the input bytes, so those bytes must outlive the packet. Decode
 * chains both steps for a buffer that must hold exactly one whole packet.
 */
#include <string>

#include "mqtt/packet.h"

namespace kelp::mqtt {
namespace {

// Every decoding failure in this file goes through here, so all messages share one prefix that
// callers and tests can match.
Unexpected Malformed(std::string_view why) {
  return Unexpected(Error("malformed packet: " + std::string(why)));
}

// Reads the fields of one packet body front to back; every read checks the bounds.
class Reader {
 public:
  // Only a view is kept, so the bytes behind b must stay alive while the Reader and any view it
  // hands out are in use.
  explicit Reader(ByteView b) : b_(b) {}

  bool AtEnd() const { return pos_ == b_.size(); }
  // Cannot underflow, because every read checks Left() before moving pos_, so pos_ never passes
  // b_.size().
  std::size_t Left() const { return b_.size() - pos_; }

  // On failure v is left untouched and the cursor does not move.
  bool U8(std::uint8_t& v) {
    if (Left() < 1) return false;
    v = b_[pos_++];
    return true;
  }
  bool U16(std::uint16_t& v) {
    if (Left() < 2) return false;
    // Big-endian, as MQTT sends integers: bytes 0x12 then 0x34 give 0x1234.
    v = static_cast<std::uint16_t>(b_[pos_] << 8 | b_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  // A two-byte length and that many bytes.
  bool Binary(std::string_view& v) {
    std::uint16_t n = 0;
    // A prefix longer than what is left fails, for example a declared length of 5 with one byte
    // remaining; every caller treats false as fatal, so the cursor already moved past the prefix
    // is never used again.
    if (!U16(n) || Left() < n) return false;
    // No copy is made: the view points into the buffer being decoded.
    v = std::string_view(reinterpret_cast<const char*>(b_.data() + pos_), n);
    pos_ += n;
    return true;
  }
  // Binary that must also be MQTT UTF-8 text.
  bool Text(std::string_view& v) { return Binary(v) && ValidMqttUtf8(v); }
  // Takes whatever is left, possibly nothing, and leaves the reader at its end; PUBLISH uses it
  // because its payload has no length prefix.
  std::string_view Rest() {
    auto v = std::string_view(reinterpret_cast<const char*>(b_.data() + pos_), Left());
    pos_ = b_.size();
    return v;
  }

 private:
  ByteView b_;
  // Offset of the next unread byte, kept between 0 and b_.size().
  std::size_t pos_ = 0;
};

// Reads a CONNECT body in wire order: protocol name and level, connect flags, keep-alive, client
// identifier, then will topic and payload, user name and password, each present only when its flag
// bit is set.
Result<Packet> DecodeConnect(Reader& r) {
  Connect c;
  if (!r.Text(c.protocolName) || !r.U8(c.protocolLevel)) return Malformed("truncated CONNECT");
  // Any other name is malformed rather than refused, because there is no known level to answer
  // with.
  if (c.protocolName != "MQTT" && c.protocolName != "MQIsdp") {
    return Malformed("unknown protocol name");
  }
  // An unsupported version is answered with a CONNACK refusal, so its name and level
  // are returned without reading a layout this codec may not know.
  const bool supported = (c.protocolName == "MQTT" && c.protocolLevel == kLevelMqtt311) ||
                         (c.protocolName == "MQIsdp" && c.protocolLevel == kLevelMqtt31);
  // Only protocolName and protocolLevel are filled in; any bytes after the level stay unread.
  if (!supported) return Packet(c);

  std::uint8_t flags = 0;
  if (!r.U8(flags) || !r.U16(c.keepAlive)) return Malformed("truncated CONNECT");
  // Bit 0 is reserved and must be zero.
  if (flags & 0x01) return Malformed("reserved CONNECT flag set");
  c.cleanSession = flags & 0x02;
  const bool willFlag = flags & 0x04;
  // Bits 3 and 4 hold the will QoS: flags 0x0E give (0x0E >> 3) & 0x03 = 1, with the will bit 0x04
  // and clean session 0x02 also set.
  const auto willQos = static_cast<std::uint8_t>((flags >> 3) & 0x03);
  const bool willRetain = flags & 0x20;
  const bool passwordFlag = flags & 0x40;
  const bool usernameFlag = flags & 0x80;
  // Two bits can hold 3, the one value that is not a QoS.
  if (willQos > 2) return Malformed("will QoS 3");
  // Without a will, both the will QoS and the will retain bit must be zero.
  if (!willFlag && (willQos != 0 || willRetain))
    return Malformed("will QoS or retain without a will");
  if (passwordFlag && !usernameFlag) return Malformed("password without user name");

  // A zero-length client identifier passes here; Text only needs a valid length and valid text.
  if (!r.Text(c.clientId)) return Malformed("bad client identifier");
  if (willFlag) {
    Will w{.topic = {}, .payload = {}, .qos = willQos, .retain = willRetain};
    // The will topic must be MQTT text, while the will payload is only length-checked bytes.
    if (!r.Text(w.topic) || !r.Binary(w.payload)) return Malformed("bad will");
    c.will = w;
  }
  if (usernameFlag) {
    std::string_view u;
    if (!r.Text(u)) return Malformed("bad user name");
    c.username = u;
  }
  if (passwordFlag) {
    std::string_view p;
    if (!r.Binary(p)) return Malformed("bad password");
    c.password = p;
  }
  // Every optional field has been read by now, so leftover bytes mean the flags and the body
  // disagree.
  if (!r.AtEnd()) return Malformed("trailing bytes in CONNECT");
  return Packet(c);
}

Result<Packet> DecodeConnack(Reader& r) {
  std::uint8_t ackFlags = 0, code = 0;
  // The body must be exactly two bytes: acknowledge flags, then the return code.
  if (!r.U8(ackFlags) || !r.U8(code) || !r.AtEnd()) return Malformed("CONNACK length");
  // Only bit 0, session present, may be set.
  if (ackFlags & 0xFE) return Malformed("reserved CONNACK flag set");
  return Packet(Connack{.sessionPresent = (ackFlags & 1) != 0, .code = ConnackCode(code)});
}

// flags is the low nibble of the first byte: bit 3 dup, bits 1 and 2 QoS, bit 0 retain; a nibble
// of 0xB gives dup true, QoS 1, retain true.
Result<Packet> DecodePublish(std::uint8_t flags, Reader& r) {
  Publish p;
  p.dup = flags & 0x08;
  p.qos = (flags >> 1) & 0x03;
  p.retain = flags & 0x01;
  if (p.qos > 2) return Malformed("PUBLISH QoS 3");
  if (!r.Text(p.topic)) return Malformed("bad PUBLISH topic");
  // Only QoS 1 and 2 carry a packet identifier, and 0 is not a valid one.
  if (p.qos > 0) {
    if (!r.U16(p.packetId)) return Malformed("truncated PUBLISH");
    if (p.packetId == 0) return Malformed("packet identifier 0");
  }
  // Whatever follows the topic and identifier is payload, and it may be empty.
  p.payload = r.Rest();
  return Packet(p);
}

// Shared by PUBACK, PUBREC, PUBREL, PUBCOMP and UNSUBACK, whose bodies are one non-zero packet
// identifier and nothing else; the type is kept so that encoding can restore the first byte.
Result<Packet> DecodeAck(PacketType type, Reader& r) {
  Ack a{.type = type};
  if (!r.U16(a.packetId) || !r.AtEnd()) return Malformed("acknowledgement length");
  if (a.packetId == 0) return Malformed("packet identifier 0");
  return Packet(a);
}

Result<Packet> DecodeSubscribe(Reader& r) {
  Subscribe s;
  if (!r.U16(s.packetId)) return Malformed("truncated SUBSCRIBE");
  if (s.packetId == 0) return Malformed("packet identifier 0");
  // Reads filter and QoS pairs until the body is used up; a filter without its QoS byte fails.
  while (!r.AtEnd()) {
    TopicRequest t;
    if (!r.Text(t.filter) || !r.U8(t.qos)) return Malformed("bad SUBSCRIBE topic");
    // The whole byte is compared, so a set reserved upper bit such as 0x40 also counts as above 2.
    if (t.qos > 2) return Malformed("SUBSCRIBE QoS above 2");
    s.topics.push_back(t);
  }
  // A SUBSCRIBE must request at least one filter.
  if (s.topics.empty()) return Malformed("SUBSCRIBE without topics");
  return Packet(std::move(s));
}

Result<Packet> DecodeSuback(Reader& r) {
  Suback s;
  if (!r.U16(s.packetId)) return Malformed("truncated SUBACK");
  // The loop runs only while a byte is left, so the one-byte read inside it always succeeds.
  while (!r.AtEnd()) {
    std::uint8_t code = 0;
    (void)r.U8(code);
    // Each code is a granted QoS of 0 to 2 or kSubackFailure.
    if (code > 2 && code != kSubackFailure) return Malformed("bad SUBACK code");
    s.codes.push_back(code);
  }
  if (s.codes.empty()) return Malformed("SUBACK without codes");
  return Packet(std::move(s));
}

Result<Packet> DecodeUnsubscribe(Reader& r) {
  Unsubscribe u;
  if (!r.U16(u.packetId)) return Malformed("truncated UNSUBSCRIBE");
  if (u.packetId == 0) return Malformed("packet identifier 0");
  // Unlike SUBSCRIBE, each entry is a filter alone, with no QoS byte after it.
  while (!r.AtEnd()) {
    std::string_view f;
    if (!r.Text(f)) return Malformed("bad UNSUBSCRIBE topic");
    u.filters.push_back(f);
  }
  if (u.filters.empty()) return Malformed("UNSUBSCRIBE without topics");
  return Packet(std::move(u));
}

// Flags every packet type must carry in the low nibble of its first byte
// (PUBLISH excepted: its flags are data).
std::uint8_t RequiredFlags(PacketType t) {
  // PUBREL, SUBSCRIBE and UNSUBSCRIBE need 0x02 and every other type 0x00, so a first byte of 0x60
  // fails while 0x62 passes.
  switch (t) {
    case PacketType::kPubrel:
    case PacketType::kSubscribe:
    case PacketType::kUnsubscribe:
      return 0x02;
    default:
      return 0x00;
  }
}

}  // namespace

// Frames a packet at the front of a possibly partial stream. After byte 0, one to four bytes give
// the remaining length, seven bits each, low group first, with the high bit meaning another byte
// follows. out is written only on kComplete and kTooLarge.
FrameStatus ReadFixedHeader(ByteView in, std::size_t maxRemaining, FixedHeader& out) {
  // Fewer than two bytes cannot hold any header.
  if (in.size() < 2) return FrameStatus::kNeedMore;
  std::size_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // A continuation bit whose next byte has not arrived asks for more, as with 0x30 0x80.
    if (1 + i >= in.size()) return FrameStatus::kNeedMore;
    const std::uint8_t b = in[1 + i];
    // Example: 0xC1 then 0x02 give 0x41 + (0x02 << 7) = 65 + 256 = 321, with headerSize 3.
    value |= static_cast<std::size_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      out.first = in[0];
      out.headerSize = 2 + i;
      out.remainingLength = value;
      // The limit applies to the remaining length alone, so a body that is too large is refused
      // before any of it arrives.
      return value > maxRemaining ? FrameStatus::kTooLarge : FrameStatus::kComplete;
    }
  }
  // All four length bytes carried the continuation bit, so a fifth would be needed.
  return FrameStatus::kMalformed;
}

// Expects body to be exactly the remaining length that the fixed header declared; the type is the
// high nibble and the flags the low one.
Result<Packet> DecodePacket(std::uint8_t first, ByteView body) {
  const auto type = static_cast<PacketType>(first >> 4);
  const std::uint8_t flags = first & 0x0F;
  // Types 0 and 15 are reserved.
  if (type < PacketType::kConnect || type > PacketType::kDisconnect) {
    return Malformed("reserved packet type");
  }
  // PUBLISH flags are data and go to DecodePublish instead of being checked here.
  if (type != PacketType::kPublish && flags != RequiredFlags(type)) {
    return Malformed("wrong fixed-header flags");
  }
  Reader r(body);
  switch (type) {
    case PacketType::kConnect:
      return DecodeConnect(r);
    case PacketType::kConnack:
      return DecodeConnack(r);
    case PacketType::kPublish:
      return DecodePublish(flags, r);
    case PacketType::kPuback:
    case PacketType::kPubrec:
    case PacketType::kPubrel:
    case PacketType::kPubcomp:
    case PacketType::kUnsuback:
      return DecodeAck(type, r);
    case PacketType::kSubscribe:
      return DecodeSubscribe(r);
    case PacketType::kSuback:
      return DecodeSuback(r);
    case PacketType::kUnsubscribe:
      return DecodeUnsubscribe(r);
    case PacketType::kPingreq:
    case PacketType::kPingresp:
    case PacketType::kDisconnect:
      // These three types have no body, so any byte in it is malformed.
      if (!r.AtEnd()) return Malformed("body on a bodiless packet");
      return Packet(Bare{.type = type});
  }
  // Fallback after the switch, so every path returns a result.
  return Malformed("reserved packet type");
}

Result<Packet> Decode(ByteView in, std::size_t maxRemaining) {
  FixedHeader h;
  // Every status other than kComplete becomes an error; here kNeedMore means the buffer ends
  // inside the fixed header.
  switch (ReadFixedHeader(in, maxRemaining, h)) {
    case FrameStatus::kComplete:
      break;
    case FrameStatus::kNeedMore:
      return Malformed("truncated fixed header");
    case FrameStatus::kTooLarge:
      return Malformed("packet too large");
    case FrameStatus::kMalformed:
      return Malformed("remaining length longer than four bytes");
  }
  // Total is headerSize plus remainingLength, so buffers both shorter and longer than the declared
  // packet are rejected.
  if (h.Total() != in.size()) return Malformed("length does not match remaining length");
  return DecodePacket(h.first, in.subspan(h.headerSize));
}

}  // namespace kelp::mqtt
