#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/bytes.h"
#include "core/json_text.h"
#include "core/result.h"

namespace kelp::eq {

// One decoded block: its object, and the console text that reports the decoding for the
// caller to write ("biquadDecode " and each filter's object for a biquad channel,
// "delay ch:  [...]\n" for a delay, nothing for the others).
struct DecodedBlock {
  Json obj;
  std::string notes;
};

// Turns one block of an EQ image into its JSON object. The input is a leading index byte
// (channel, or 0xFF for the main gain, or 0 for the mixer) followed by the block's bytes;
// any other length than the decoder's fails with "data length is error". Stateless and
// silent; the implementations below are thread-safe.
class Decoder {
 public:
  virtual ~Decoder() = default;

  // The object as compact JSON text.
  Result<std::string> Decode(ByteView in) const;

  // The object itself with its console text.
  virtual Result<DecodedBlock> DecodeJson(ByteView in) const = 0;
};

// 1 + 39 × 6 bytes: {"type":"Biquad","channel":c,"param":{"biquad":[39 filters]}}.
class DecoderBiquad final : public Decoder {
 public:
  static constexpr std::size_t kLength = 235;
  Result<DecodedBlock> DecodeJson(ByteView in) const override;
};

// 1 + 2 bytes: {"type":"Delay","channel":c,"param":{"sample":n}}.
class DecoderDelay final : public Decoder {
 public:
  static constexpr std::size_t kLength = 3;
  Result<DecodedBlock> DecodeJson(ByteView in) const override;
};

// 1 + 4 bytes: {"type":"limiter","channel":c,"param":{"gain","threshold","attack",
// "release","bypass"}}.
class DecoderLimiter final : public Decoder {
 public:
  static constexpr std::size_t kLength = 5;
  Result<DecodedBlock> DecodeJson(ByteView in) const override;
};

// 1 + 3 bytes: {"type":"Gain","channel":c or 256,"param":{"invert","mute","gain":"-3.5"}}.
class DecoderGain final : public Decoder {
 public:
  static constexpr std::size_t kLength = 4;
  static constexpr std::uint8_t kMainGainIndex = 0xFF;
  Result<DecodedBlock> DecodeJson(ByteView in) const override;
};

// 1 + 12 × 16 bytes: {"type":"Mixer","channel":0,"param":{"inputNum":16,"mixer":[12 rows],
// "outputNum":12}}.
class DecoderMixer final : public Decoder {
 public:
  static constexpr std::size_t kLength = 193;
  Result<DecodedBlock> DecodeJson(ByteView in) const override;
};

// 1 + 3 bytes: {"type":"Source","channel":c,"param":{"main","mixer","gain"}}.
class DecoderSource final : public Decoder {
 public:
  static constexpr std::size_t kLength = 4;
  Result<DecodedBlock> DecodeJson(ByteView in) const override;
};

// One biquad filter from its six bytes; fails with "data length is error" for any other
// count.
Result<Json> biquadDecode(std::uint8_t index, ByteView six);

}  // namespace kelp::eq
