// Feeds arbitrary text to the filter-file importer, with and without clamping: it either
// refuses the file or returns biquads the amplifier can hold, never anything in between.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "filter_import.h"

namespace {

bool Holdable(const kelp::kelpctl::FilterFile& f) {
  if (f.biquads.empty() || f.biquads.size() > kelp::kelpctl::kMaxFilters) return false;
  for (const auto& b : f.biquads) {
    const int code = static_cast<int>(100.0f * b.quality);
    if (b.frequency < 1 || b.frequency > 65535 || !(b.gain >= -12 && b.gain <= 12) || code < 1 ||
        code > 1023 || b.line < 1)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (bool clip : {false, true}) {
    auto r = kelp::kelpctl::ParseFilterSettings(text, kelp::kelpctl::ImportOptions{clip});
    if (r && !Holdable(*r)) __builtin_trap();
  }
  return 0;
}
