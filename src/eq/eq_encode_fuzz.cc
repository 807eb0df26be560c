// Feeds arbitrary text to EqEncode as an EQ JSON document, and each parsed item to every
// encoder by its text.
#include <cstddef>
#include <cstdint>

#include "core/console.h"
#include "eq/eq_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelp::console::Capture quiet;
  kelp::eq::EqService eq;
  kelp::hex::MemImage image;
  static_cast<void>(eq.EqEncode(kelp::ByteView(data, size), image));
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* kind : {"gain", "biquad", "mixer", "delay", "limiter", "source"}) {
    kelp::hex::MemImage single;
    static_cast<void>(eq.FindEncoder(kind)->Encode(text, single));
  }
  return 0;
}
