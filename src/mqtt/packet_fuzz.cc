// Feeds arbitrary bytes to the packet decoder, both as one packet and as a stream.
// Whatever decodes must encode and decode again to the same packet.
#include <cstddef>
#include <cstdint>

#include "mqtt/packet.h"
#include "mqtt/topic_match.h"

namespace {

void CheckRoundTrip(const kelp::mqtt::Packet& p) {
  kelp::Bytes again;
  kelp::mqtt::Encode(again, p);
  auto back = kelp::mqtt::Decode(again);
  if (!back || !(*back == p)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kelp::ByteView in(data, size);
  if (auto p = kelp::mqtt::Decode(in)) CheckRoundTrip(*p);

  // As the broker reads a stream: frame, decode, move on.
  std::size_t used = 0;
  for (;;) {
    kelp::mqtt::FixedHeader h;
    if (kelp::mqtt::ReadFixedHeader(in.subspan(used), 4096, h) !=
            kelp::mqtt::FrameStatus::kComplete ||
        size - used < h.Total()) {
      break;
    }
    auto p = kelp::mqtt::DecodePacket(h.first, in.subspan(used + h.headerSize, h.remainingLength));
    used += h.Total();
    if (!p) continue;
    if (const auto* pub = std::get_if<kelp::mqtt::Publish>(&*p)) {
      (void)kelp::mqtt::ValidTopicName(pub->topic);
      (void)kelp::mqtt::TopicMatches("a/+/#", pub->topic);
    } else if (const auto* sub = std::get_if<kelp::mqtt::Subscribe>(&*p)) {
      for (const auto& t : sub->topics) {
        if (kelp::mqtt::ValidTopicFilter(t.filter))
          (void)kelp::mqtt::TopicMatches(t.filter, "a/b/c");
      }
    }
    CheckRoundTrip(*p);
  }
  return 0;
}
