// Feeds arbitrary text to EqEncode as an EQ JSON document and as the item of every block,
// and to every encoder as one item text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/console.h"
#include "eq/eq_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelp::console::Capture quiet;
  kelp::eq::EqService eq;
  kelp::hex::MemImage image;
  static_cast<void>(eq.EqEncode(kelp::ByteView(data, size), image));
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Item-shaped input reaches every encoder without the fuzzer first finding the keys.
  std::string doc = "{";
  for (const char* key : {"Gain", "Biquad", "Mixer", "Delay", "Limit", "Source"}) {
    doc += std::string(doc.size() > 1 ? "," : "") + "\"" + key + "\":[" + std::string(text) + "]";
  }
  doc += "}";
  kelp::hex::MemImage spliced;
  static_cast<void>(eq.EqEncode(kelp::ToBytes(doc), spliced));
  for (const char* kind : {"gain", "biquad", "mixer", "delay", "limiter", "source"}) {
    kelp::hex::MemImage single;
    static_cast<void>(eq.FindEncoder(kind)->Encode(text, single));
  }
  return 0;
}
