/*
 * Writes JSON items back into an EQ memory image, mirroring the decoders' byte layouts. Encode
 * parses the item text and hands its root to the type's EncodeItem. EncodeItem reads fields by
 * dotted path, packs them into the block's bytes, and adds them at an address built from the
 * layout and the channel. The returned string is console text, empty for most types.
 */
#include "eq/encoders.h"

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <vector>

#include "eq/eq_layout.h"
#include "eq/eq_values.h"

namespace kelp::eq {
namespace {

// Keeps the low eight bits, so -10 becomes 0xF6 and 300 becomes 0x2C.
std::uint8_t low(std::int64_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

// Channel, entry and row numbers are unbounded; their arithmetic wraps like the address.
std::uint64_t u64(std::int64_t v) { return static_cast<std::uint64_t>(v); }

void place(hex::MemImage& image, std::uint64_t address, const Bytes& bytes) {
  // A refusal means the location was written by an earlier item, which wins.
  static_cast<void>(image.Add(Address32(address), bytes));
}

}  // namespace

// An item that does not parse fails before the image is touched.
Result<std::string> Encoder::Encode(std::string_view item, hex::MemImage& image) const {
  auto doc = JsonDoc::Parse(item);
  if (!doc.Valid()) return Error("encoder gain json file is invalid");
  return EncodeItem(doc.Root(), image);
}

std::string EncoderGain::EncodeItem(const JsonValue& item, hex::MemImage& image) const {
  const std::int64_t channel = item.Get("channel").Int();
  // The gain code from FixedCode with scale 10 goes out big-endian after a flags byte with mute in
  // bit 1 and invert in bit 0, as DecoderGain reads them.
  const std::int32_t g = FixedCode(item.Get("param.gain").Num(), 10);
  const int flags =
      (item.Get("param.mute").Int() != 0 ? 2 : 0) + (item.Get("param.invert").Int() != 0 ? 1 : 0);
  // Only the main-gain channel number goes to its own address; any other channel indexes the gain
  // table by kGainSize.
  const std::uint64_t address = channel == layout::kMainGainChannel
                                    ? layout::kMainGainAddress
                                    : layout::kGainBase + u64(channel) * layout::kGainSize;
  place(image, address, {static_cast<std::uint8_t>(flags), low(g >> 8), low(g)});
  return {};
}

std::string EncoderBiquad::EncodeItem(const JsonValue& item, hex::MemImage& image) const {
  const std::int64_t channel = item.Get("channel").Int();
  std::string notes;
  for (const JsonValue& bq : item.Get("param.biquad").Elements()) {
    const std::int64_t index = bq.Get("iBiquad").Int();
    const std::int64_t type = bq.Get("type").Int();
    // Frequency is rounded half up before TruncInt32, so 1000.5 becomes 1001.
    const std::int32_t f = TruncInt32(std::floor(bq.Get("frequency").Num() + 0.5));
    const std::int32_t q = FixedCode(bq.Get("quality").Num(), 100);
    const std::int32_t g = FixedCode(bq.Get("gain").Num(), 10);
    const std::int64_t bypass = bq.Get("bBypass").Int();
    const std::int64_t order = bq.Get("order").Int();
    const std::int64_t filterType = bq.Get("filterType").Int();
    // Mirrors biquadDecode: q splits into eight high bits in byte 2 and two low bits at the top of
    // byte 3 beside the six type bits, so q 71 and type 5 give 0x11 and 0xC5. Gain is stored plus
    // 120.
    const Bytes entry = {
        low(f >> 8),
        low(f),
        low(q >> 2),
        low(((q & 3) << 6) + (type & 0x3F)),
        low(std::int64_t{g} + 120),
        low((bypass != 0 ? 0x80 : 0) | ((order & 0x0F) << 3) | (filterType & 0x07)),
    };
    notes += fmt::format("C: {}, I: {} frequence {} Gain {}\r\n ", channel, index, f, g);
    // Filter entries go to channel × kBiquadChannelSize + index × kBiquadSize, with no base
    // address added.
    place(image, u64(channel) * layout::kBiquadChannelSize + u64(index) * layout::kBiquadSize,
          entry);
  }
  return notes;
}

std::string EncoderMixer::EncodeItem(const JsonValue& item, hex::MemImage& image) const {
  const JsonValue mixer = item.Get("param.mixer");
  const std::vector<std::string> names = mixer.Names();
  std::string notes;
  for (const std::string& name : names) {
    // A name that is not a decimal integer reads as row 0 and takes the member "0".
    const std::int64_t row = DecimalInt(name);
    const JsonValue coeffs = mixer.Get(std::to_string(row));
    notes += fmt::format("mixer key {}, mixer {}", row, coeffs.Raw());
    Bytes bytes;
    for (const JsonValue& c : coeffs.Elements()) bytes.push_back(low(c.Int()));
    // A row's coefficients go at kMixerBase + row × kMixerInputs, one low byte per element, as
    // many bytes as the row holds.
    place(image, layout::kMixerBase + u64(row) * layout::kMixerInputs, bytes);
  }
  // The names are reported once after all rows, in the order Names returned them.
  notes += fmt::format("get the mixer keys [{}]", fmt::join(names, " "));
  return notes;
}

std::string EncoderDelay::EncodeItem(const JsonValue& item, hex::MemImage& image) const {
  const std::int64_t channel = item.Get("channel").Int();
  const std::int64_t sample = item.Get("param.sample").Int();
  // Little-endian, as DecoderDelay reads it: 48000 is written as 0x80, 0xBB.
  place(image, layout::kDelayBase + u64(channel) * layout::kDelaySize,
        {low(sample), low(sample >> 8)});
  return {};
}

std::string EncoderLimiter::EncodeItem(const JsonValue& item, hex::MemImage& image) const {
  const std::int64_t channel = item.Get("channel").Int();
  // Release is divided by ten to undo the decoder's multiply, so 100 is stored as 10; integer
  // division drops any remainder.
  place(image, layout::kLimiterBase + u64(channel) * layout::kLimiterSize,
        {low(item.Get("param.gain").Int()), low(item.Get("param.threshold").Int()),
         low(item.Get("param.attack").Int()), low(item.Get("param.release").Int() / 10)});
  return {};
}

std::string EncoderSource::EncodeItem(const JsonValue& item, hex::MemImage& image) const {
  const std::int64_t channel = item.Get("channel").Int();
  // Three low bytes in the order DecoderSource reads them: main, mixer, gain.
  place(image, layout::kSourceBase + u64(channel) * layout::kSourceSize,
        {low(item.Get("param.main").Int()), low(item.Get("param.mixer").Int()),
         low(item.Get("param.gain").Int())});
  return {};
}

}  // namespace kelp::eq
