// libFuzzer target: the receive path, bytes -> lines -> packets. The input is fed in
// pieces whose sizes come from the input itself, so line and packet boundaries fall
// anywhere; every packet delivered must be a message whose CRC checked out.
#include "serial/framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelp::serial::RxDecoder dec;
  std::size_t off = 0;
  while (off < size) {
    const std::size_t n = std::min<std::size_t>(size - off, 1 + data[off] % 97);
    for (auto& ev : dec.Push(kelp::ByteView(data + off, n))) {
      if (ev.kind == kelp::serial::RxEvent::Kind::kPacket) {
        // Re-framing a delivered packet must decode to the same bytes.
        auto lines = kelp::serial::FrameLines(ev.data);
        if (!lines) __builtin_trap();
        kelp::serial::RxDecoder again;
        std::size_t got = 0;
        for (const auto& l : *lines) {
          for (auto& e : again.Push(
                   kelp::ByteView(reinterpret_cast<const std::uint8_t*>(l.data()), l.size()))) {
            if (e.kind != kelp::serial::RxEvent::Kind::kPacket || e.data != ev.data)
              __builtin_trap();
            ++got;
          }
        }
        if (got != 1) __builtin_trap();
      }
    }
    if (data[off] == 0xFF) dec.ResetLines();
    off += n;
  }
  return 0;
}
