// Feeds arbitrary bytes to EqDecode as an EQ image, and to every decoder as one block.
#include <cstddef>
#include <cstdint>

#include "core/console.h"
#include "core/json_doc.h"
#include "eq/eq_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelp::console::Capture quiet;
  kelp::eq::EqService eq;
  const kelp::ByteView bytes(data, size);
  auto text = eq.EqDecode(bytes);
  // The document is always valid JSON (or empty for an image too short for one block).
  if (!text || (!text->empty() && !kelp::JsonValid(*text))) __builtin_trap();
  for (const char* kind : {"gain", "biquad", "mixer", "delay", "limiter", "source"}) {
    static_cast<void>(eq.FindDecoder(kind)->Decode(bytes));
  }
  return 0;
}
