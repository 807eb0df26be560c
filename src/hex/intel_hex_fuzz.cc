// Feeds arbitrary text to the Intel HEX parser, both whole and as a stream.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "hex/intel_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto whole = kelp::hex::ParseIntelHex(std::string_view(text));
  std::istringstream in(text);
  auto streamed = kelp::hex::ParseIntelHex(in);
  if (whole.has_value() != streamed.has_value()) __builtin_trap();
  if (whole && whole->Segments() != streamed->Segments()) __builtin_trap();
  return 0;
}
