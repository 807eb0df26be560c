/*
 * Writes Packet values as MQTT wire bytes, appending to the caller's buffer without clearing it.
 * Each per-type EncodePacket first sums the body length, writes the fixed header with that
 * remaining length, then appends the fields in the order the decoder reads them. Encode picks the
 * overload that matches the variant's alternative. The lengths are summed by hand, so any change
 * to the fields written must be matched in the sum, or the header will disagree with the body.
 */
#include <type_traits>

#include "mqtt/packet.h"

namespace kelp::mqtt {
namespace {

// Big-endian, high byte first, as the decoder reads it.
void PutU16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Texts longer than 65,535 bytes cannot be framed; callers never build them.
void PutString(Bytes& out, std::string_view s) {
  PutU16(out, static_cast<std::uint16_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

// Writes the remaining length seven bits at a time, low group first, with the high bit set when
// more follows: 321 becomes 0xC1 0x02, and 0 still writes one byte because the do-while always
// runs once.
void PutFixedHeader(Bytes& out, std::uint8_t first, std::size_t remaining) {
  out.push_back(first);
  do {
    auto b = static_cast<std::uint8_t>(remaining & 0x7F);
    remaining >>= 7;
    if (remaining > 0) b |= 0x80;
    out.push_back(b);
  } while (remaining > 0);
}

// Type in the high nibble and flags in the low one; flags must fit in four bits.
std::uint8_t First(PacketType t, std::uint8_t flags = 0) {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(t) << 4 | flags);
}

void EncodeConnect(Bytes& out, const Connect& c) {
  // Two-byte prefix and protocol name, level, connect flags, two-byte keep-alive, then the client
  // identifier with its two-byte prefix.
  std::size_t len = 2 + c.protocolName.size() + 1 + 1 + 2 + 2 + c.clientId.size();
  std::uint8_t flags = c.cleanSession ? 0x02 : 0x00;
  if (c.will) {
    len += 2 + c.will->topic.size() + 2 + c.will->payload.size();
    // Will flag 0x04, will QoS in bits 3 and 4, will retain 0x20, the same bits DecodeConnect
    // reads.
    flags |= static_cast<std::uint8_t>(0x04 | c.will->qos << 3 | (c.will->retain ? 0x20 : 0));
  }
  // The comma operator both adds the length and sets the flag bit under a single condition.
  if (c.username) len += 2 + c.username->size(), flags |= 0x80;
  if (c.password) len += 2 + c.password->size(), flags |= 0x40;
  PutFixedHeader(out, First(PacketType::kConnect), len);
  PutString(out, c.protocolName);
  out.push_back(c.protocolLevel);
  out.push_back(flags);
  PutU16(out, c.keepAlive);
  PutString(out, c.clientId);
  if (c.will) {
    PutString(out, c.will->topic);
    PutString(out, c.will->payload);
  }
  if (c.username) PutString(out, *c.username);
  if (c.password) PutString(out, *c.password);
}

void EncodePacket(Bytes& out, const Connect& c) { EncodeConnect(out, c); }

void EncodePacket(Bytes& out, const Connack& c) {
  PutFixedHeader(out, First(PacketType::kConnack), 2);
  out.push_back(c.sessionPresent ? 1 : 0);
  out.push_back(static_cast<std::uint8_t>(c.code));
}

void EncodePacket(Bytes& out, const Publish& p) { EncodePublish(out, p); }

void EncodePacket(Bytes& out, const Ack& a) {
  // PUBREL must carry flags 0x02 in its first byte; the other acknowledgements carry none.
  PutFixedHeader(out, First(a.type, a.type == PacketType::kPubrel ? 0x02 : 0x00), 2);
  PutU16(out, a.packetId);
}

void EncodePacket(Bytes& out, const Subscribe& s) {
  std::size_t len = 2;
  for (const auto& t : s.topics) len += 2 + t.filter.size() + 1;
  PutFixedHeader(out, First(PacketType::kSubscribe, 0x02), len);
  PutU16(out, s.packetId);
  for (const auto& t : s.topics) {
    PutString(out, t.filter);
    out.push_back(t.qos);
  }
}

void EncodePacket(Bytes& out, const Suback& s) {
  // Packet identifier plus one byte per return code.
  PutFixedHeader(out, First(PacketType::kSuback), 2 + s.codes.size());
  PutU16(out, s.packetId);
  out.insert(out.end(), s.codes.begin(), s.codes.end());
}

void EncodePacket(Bytes& out, const Unsubscribe& u) {
  std::size_t len = 2;
  for (const auto& f : u.filters) len += 2 + f.size();
  PutFixedHeader(out, First(PacketType::kUnsubscribe, 0x02), len);
  PutU16(out, u.packetId);
  for (const auto& f : u.filters) PutString(out, f);
}

// Bodiless packets are the fixed header alone, with a remaining length of 0.
void EncodePacket(Bytes& out, const Bare& b) { PutFixedHeader(out, First(b.type), 0); }

}  // namespace

void EncodePublish(Bytes& out, const Publish& p) {
  // The packet identifier is counted, and later written, only for QoS above 0, matching what
  // DecodePublish reads.
  const std::size_t len = 2 + p.topic.size() + (p.qos > 0 ? 2 : 0) + p.payload.size();
  const auto flags =
      static_cast<std::uint8_t>((p.dup ? 0x08 : 0) | p.qos << 1 | (p.retain ? 0x01 : 0));
  PutFixedHeader(out, First(PacketType::kPublish, flags), len);
  PutString(out, p.topic);
  if (p.qos > 0) PutU16(out, p.packetId);
  out.insert(out.end(), p.payload.begin(), p.payload.end());
}

void Encode(Bytes& out, const Packet& packet) {
  // std::visit resolves to the EncodePacket overload for whichever alternative the Packet holds.
  std::visit([&out](const auto& p) { EncodePacket(out, p); }, packet);
}

}  // namespace kelp::mqtt
