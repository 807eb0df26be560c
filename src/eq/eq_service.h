#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"
#include "eq/decoders.h"
#include "eq/encoders.h"
#include "hex/mem_image.h"

namespace kelp::eq {

// The EQ codec: converts an EQ JSON document into an EQ memory image and an EQ image read
// back from the amplifier into its JSON document. Holds the six encoders and six decoders by
// kind name ("gain", "biquad", "mixer", "delay", "limiter", "source"). Built afresh by each
// command that uses it; not thread-safe (EqDecode rewrites a scratch text).
class EqService {
 public:
  EqService();

  // Fills `image` from an EQ JSON document: its "Gain", "Biquad", "Mixer", "Delay", "Limit"
  // and "Source" arrays, in that order whatever their order in the document. Where two
  // items write one location the first wins. Text that is not valid JSON gets the console
  // line "Json is not valid!!!" and what was complete before the fault is still encoded.
  // Always succeeds.
  Result<void> EqEncode(ByteView json, hex::MemImage& image);

  // Decodes an EQ image (byte 0 at address 0, 3114 bytes in full) into one JSON text with
  // the arrays "Biquad", "Delay", "Limiter", "Gain" (channel gains, then the main gain as
  // channel 256), "Mixer" and "Source" in the order met. A short image stops at the first
  // block that does not fit; bytes past the layout are ignored; an empty image gives "".
  // Always succeeds.
  Result<std::string> EqDecode(ByteView image);

  const Encoder* FindEncoder(std::string_view kind) const;
  const Decoder* FindDecoder(std::string_view kind) const;

 private:
  std::map<std::string, std::unique_ptr<Encoder>, std::less<>> encoders_;
  std::map<std::string, std::unique_ptr<Decoder>, std::less<>> decoders_;
  std::string scratch_;  // a sample text EqDecode rewrites and prints; nothing reads it
};

}  // namespace kelp::eq
