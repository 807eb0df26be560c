#pragma once

#include <string>
#include <string_view>

#include "core/json_doc.h"
#include "core/result.h"
#include "hex/mem_image.h"

namespace kelp::eq {

// Turns one item of an EQ JSON document into entry bytes placed in an EQ memory image.
// Stateless and silent: what the console reports about an item comes back as text for
// the caller to write. The implementations below are thread-safe.
class Encoder {
 public:
  virtual ~Encoder() = default;

  // Encodes the item text, returning EncodeItem's console text. Fails with "encoder gain
  // json file is invalid" when the item is not valid JSON.
  Result<std::string> Encode(std::string_view item, hex::MemImage& image) const;

  // Encodes an item already parsed. Bytes at a location that is already filled are dropped
  // (the image refuses overlaps), so the first item written to a location wins. Returns the
  // console text of the item: a line per filter (biquad), a line per row and the row names
  // (mixer), nothing for the other kinds.
  virtual std::string EncodeItem(const JsonValue& item, hex::MemImage& image) const = 0;
};

// "channel", "param.gain", "param.mute", "param.invert"; channel 256 is the main gain.
class EncoderGain final : public Encoder {
 public:
  std::string EncodeItem(const JsonValue& item, hex::MemImage& image) const override;
};

// "channel" and the list "param.biquad" of filters with "iBiquad", "type", "frequency",
// "quality", "gain", "bBypass", "order", "filterType".
class EncoderBiquad final : public Encoder {
 public:
  std::string EncodeItem(const JsonValue& item, hex::MemImage& image) const override;
};

// "param.mixer": an object from row numbers in decimal to arrays of coefficients.
class EncoderMixer final : public Encoder {
 public:
  std::string EncodeItem(const JsonValue& item, hex::MemImage& image) const override;
};

// "channel", "param.sample".
class EncoderDelay final : public Encoder {
 public:
  std::string EncodeItem(const JsonValue& item, hex::MemImage& image) const override;
};

// "channel", "param.gain", "param.threshold", "param.attack", "param.release".
class EncoderLimiter final : public Encoder {
 public:
  std::string EncodeItem(const JsonValue& item, hex::MemImage& image) const override;
};

// "channel", "param.main", "param.mixer", "param.gain".
class EncoderSource final : public Encoder {
 public:
  std::string EncodeItem(const JsonValue& item, hex::MemImage& image) const override;
};

}  // namespace kelp::eq
