/*
 * Drives encoding and decoding of the EQ image through the encoders and decoders registered by
 * kind. EqEncode parses the document once and echoes it. It then visits the six top-level arrays
 * in the fixed kBlocks order, hands each item to its encoder, and prints the returned notes and
 * the image dump after each block. EqDecode walks the image by address, cuts each block to its
 * decoder's length with the entry index prepended, and appends each decoded object to its array in
 * a JsonWriter. The walk stops at the first block that does not fit.
 */
#include "eq/eq_service.h"

#include <fmt/format.h>

#include <optional>

#include "core/console.h"
#include "core/json_doc.h"
#include "core/json_writer.h"
#include "eq/eq_layout.h"

namespace kelp::eq {
namespace {

// The document key "Limit" pairs with the encoder kind "limiter"; the other keys are their kinds
// capitalised.
struct Block {
  const char* key;    // top-level array of the EQ document
  const char* kind;   // encoder
  const char* label;  // console label of the image dump
};

// Array order is encode order. The image keeps the first bytes written to a location, so an
// earlier block wins any overlap, e.g. gain channel -1 over limiter channel 11.
constexpr Block kBlocks[] = {
    {"Gain", "gain", "Gain Data: "},      {"Biquad", "biquad", "Biquad Data: "},
    {"Mixer", "mixer", "Mixer Data: "},   {"Delay", "delay", "Delay Data: "},
    {"Limit", "limiter", "Limit Data: "}, {"Source", "source", "Source Data: "},
};

// The reading rule for "the value is non-empty": absent, null and "" are empty.
bool hasValue(const JsonValue& v) {
  // Existence is tested before Node() is dereferenced; numbers, objects, arrays and non-empty
  // strings all count as values.
  if (!v.Exists() || v.Node()->is_null()) return false;
  return !(v.IsString() && v.Node()->get_ref<const std::string&>().empty());
}

}  // namespace

EqService::EqService() {
  encoders_.emplace("gain", std::make_unique<EncoderGain>());
  encoders_.emplace("biquad", std::make_unique<EncoderBiquad>());
  encoders_.emplace("mixer", std::make_unique<EncoderMixer>());
  encoders_.emplace("delay", std::make_unique<EncoderDelay>());
  encoders_.emplace("limiter", std::make_unique<EncoderLimiter>());
  encoders_.emplace("source", std::make_unique<EncoderSource>());
  decoders_.emplace("gain", std::make_unique<DecoderGain>());
  decoders_.emplace("biquad", std::make_unique<DecoderBiquad>());
  decoders_.emplace("mixer", std::make_unique<DecoderMixer>());
  decoders_.emplace("delay", std::make_unique<DecoderDelay>());
  decoders_.emplace("limiter", std::make_unique<DecoderLimiter>());
  decoders_.emplace("source", std::make_unique<DecoderSource>());
}

const Encoder* EqService::FindEncoder(std::string_view kind) const {
  auto it = encoders_.find(kind);
  return it == encoders_.end() ? nullptr : it->second.get();
}

const Decoder* EqService::FindDecoder(std::string_view kind) const {
  auto it = decoders_.find(kind);
  return it == decoders_.end() ? nullptr : it->second.get();
}

Result<void> EqService::EqEncode(ByteView json, hex::MemImage& image) {
  const std::string_view text(reinterpret_cast<const char*>(json.data()), json.size());
  // An invalid parse is still used: Get returns whatever items were complete before the fault.
  const JsonDoc doc = JsonDoc::Parse(text);
  if (!doc.Valid()) console::Line("Json is not valid!!!");
  console::Line(text);
  for (const Block& b : kBlocks) {
    const JsonValue items = doc.Get(b.key);
    // Skipped blocks print no dump line, but an empty array still prints its label.
    if (!hasValue(items)) continue;
    const Encoder* enc = FindEncoder(b.kind);
    // Items come from the parsed document, so they need no second validity check.
    for (const JsonValue& item : items.Elements()) {
      // Notes go out right after their item, before the block's dump.
      if (const std::string notes = enc->EncodeItem(item, image); !notes.empty())
        console::Write(notes);
    }
    // Dump shows the whole image so far, not just this block's entries.
    console::Write(b.label + image.Dump() + "\r\n");
  }
  return Ok();
}

Result<std::string> EqService::EqDecode(ByteView image) {
  JsonWriter sample;
  sample.Set("name.last", "Smith");
  sample.Set("name.first", "Ada");
  sample.Set("name.last", "Lovelace");
  scratch_ = sample.Text();
  console::Line("EQ Decode " + scratch_);

  // The block image[from, from + len) behind its index byte, decoded by `kind`; nothing
  // when it does not fit in what is left of the image.
  auto decode = [&](const char* kind, std::size_t index, std::size_t from,
                    std::size_t len) -> std::optional<Json> {
    // Guards against reading past a short image; the empty result makes the caller break out of
    // the walk.
    if (from + len > image.size()) return std::nullopt;
    Bytes in;
    in.reserve(len + 1);
    // The leading byte tells the decoder which channel or entry the bytes belong to; only its low
    // 8 bits are kept.
    in.push_back(static_cast<std::uint8_t>(index));
    in.insert(in.end(), image.begin() + static_cast<std::ptrdiff_t>(from),
              image.begin() + static_cast<std::ptrdiff_t>(from + len));
    auto block = FindDecoder(kind)->DecodeJson(in);
    if (!block) return std::nullopt;  // unreachable: every block has its decoder's length
    if (!block->notes.empty()) console::Write(block->notes);
    return std::move(block->obj);
  };

  using namespace layout;
  JsonWriter out;
  std::size_t p = 0;
  // Each branch advances p by exactly one block, so p always sits on a block boundary. The gain
  // ranges are tested before the plain p < kLimiterBase and p < kGainBase tests.
  while (p < image.size()) {
    std::optional<Json> obj;
    if (p < kDelayBase) {
      // 234 bytes per channel, so p = 468 gives channel 2.
      const std::size_t ch = p / kBiquadChannelSize;
      if (!(obj = decode("biquad", ch, p, kBiquadChannelSize))) break;
      console::Line(fmt::format("Biquad {} {}", ch, JsonText(*obj)));
      out.Set("Biquad.-1", std::move(*obj));
      p += kBiquadChannelSize;
    } else if (p >= kGainBase && p < kMainGainAddress) {
      // For example, p = 2886 gives (2886 - 2880) / 3 = channel 2.
      const std::size_t ch = (p - kGainBase) / kGainSize;
      if (!(obj = decode("gain", ch, p, kGainSize))) break;
      console::Line(fmt::format("Gain {} {}", ch, JsonText(*obj)));
      out.Set("Gain.-1", std::move(*obj));
      p += kGainSize;
    } else if (p >= kMainGainAddress && p < kMixerBase) {
      if (!(obj = decode("gain", DecoderGain::kMainGainIndex, p, kGainSize))) break;
      console::Line(fmt::format("Gain 0 {}", JsonText(*obj)));
      out.Set("Gain.-1", std::move(*obj));
      p += kGainSize;
    } else if (p < kLimiterBase) {
      if (!(obj = decode("delay", (p - kDelayBase) / kDelaySize, p, kDelaySize))) break;
      out.Set("Delay.-1", std::move(*obj));
      p += kDelaySize;
    } else if (p < kGainBase) {
      if (!(obj = decode("limiter", (p - kLimiterBase) / kLimiterSize, p, kLimiterSize))) break;
      out.Set("Limiter.-1", std::move(*obj));
      p += kLimiterSize;
    } else if (p < kSourceBase) {
      // Reached only at 2919, right after the main gain. The twelve rows decode together as one
      // object with index 0.
      p = kMixerBase;
      if (!(obj = decode("mixer", 0, p, kMixerSize))) break;
      out.Set("Mixer.-1", std::move(*obj));
      p += kMixerSize;
    } else if (p < kImageSize) {
      if (!(obj = decode("source", (p - kSourceBase) / kSourceSize, p, kSourceSize))) break;
      out.Set("Source.-1", std::move(*obj));
      p += kSourceSize;
    } else {
      p = image.size();  // bytes past the layout are ignored
    }
  }

  // An image too short for one biquad channel leaves the writer empty, and its text is then "".
  std::string text = out.Text();
  console::Line("***********Json:  " + text);
  return text;
}

}  // namespace kelp::eq
