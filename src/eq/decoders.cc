/*
 * Turns fixed-size blocks of an EQ image into JSON objects. Every decoder first requires exactly
 * its own length, then reads the leading index byte and fields at fixed offsets, with s8 where a
 * byte is signed. Decode runs the virtual DecodeJson and keeps only the object's compact text,
 * discarding the console notes. The biquad decoder hands each six-byte slice to biquadDecode and
 * joins the filters' texts into its notes.
 */
#include "eq/decoders.h"

#include <fmt/format.h>

#include "eq/eq_layout.h"
#include "eq/eq_values.h"

namespace kelp::eq {
namespace {

Error lengthError() { return Error("data length is error"); }

// Reads a byte as two's complement: 0xFF gives -1 and 0x80 gives -128.
int s8(std::uint8_t b) { return static_cast<std::int8_t>(b); }

}  // namespace

Result<std::string> Decoder::Decode(ByteView in) const {
  auto block = DecodeJson(in);
  if (!block) return block.error();
  return JsonText(block->obj);
}

Result<Json> biquadDecode(std::uint8_t index, ByteView b) {
  if (b.size() != layout::kBiquadSize) return lengthError();
  // A 10-bit code: b[2] holds the high eight bits, the top two bits of b[3] the low two, and
  // b[3]'s lower six bits are the type. For example, 0x11 0xC5 gives 17 × 4 + 3 = 71, so quality
  // is 0.71.
  const int qualityCode = b[2] * 4 + (b[3] >> 6);
  // Both are computed in single precision, as the amplifier's tools do.
  const float quality = static_cast<float>(qualityCode) / 100.0f;
  // The byte is offset by 120 and wraps as a signed byte: 0x00 gives -120 (-12.0), 0x85 gives 13
  // (1.3), and 0xF9 gives 129, which reads as -127 (-12.7).
  const float gain = static_cast<float>(s8(static_cast<std::uint8_t>(b[4] - 120))) / 10.0f;
  Json obj = {
      {"iBiquad", index},
      {"type", b[3] & 0x3F},
      {"bBypass", b[5] >> 7},
      {"frequency", b[0] * 256 + b[1]},
      {"quality", quality},
      {"gain", gain},
      {"order", (b[5] >> 3) & 0x0F},
      {"filterType", b[5] & 0x07},
  };
  return obj;
}

Result<DecodedBlock> DecoderBiquad::DecodeJson(ByteView in) const {
  if (in.size() != kLength) return lengthError();
  Json list = Json::array();
  std::string notes;
  for (std::uint32_t i = 0; i < layout::kBiquadsPerChannel; ++i) {
    // Filter i starts just after the index byte, at 1 + 6i, so the last of 39 filters starts at
    // 229.
    auto bq = biquadDecode(static_cast<std::uint8_t>(i),
                           in.subspan(1 + i * layout::kBiquadSize, layout::kBiquadSize));
    if (!bq) return bq.error();
    notes += "biquadDecode " + JsonText(*bq);
    list.push_back(std::move(*bq));
  }
  return DecodedBlock{
      {{"type", "Biquad"}, {"channel", in[0]}, {"param", {{"biquad", std::move(list)}}}},
      std::move(notes)};
}

Result<DecodedBlock> DecoderDelay::DecodeJson(ByteView in) const {
  if (in.size() != kLength) return lengthError();
  // The sample count is little-endian: 0x80 0xBB gives 0xBB80, which is 48000.
  return DecodedBlock{
      {{"type", "Delay"}, {"channel", in[0]}, {"param", {{"sample", in[2] * 256 + in[1]}}}},
      fmt::format("delay ch:  [{}]\n", fmt::join(in, " "))};
}

Result<DecodedBlock> DecoderLimiter::DecodeJson(ByteView in) const {
  if (in.size() != kLength) return lengthError();
  // Release is stored in tens, so a byte of 10 reads as 100, and bypass is always 0.
  return DecodedBlock{Json{{"type", "limiter"},
                           {"channel", in[0]},
                           {"param",
                            {{"gain", s8(in[1])},
                             {"threshold", s8(in[2])},
                             {"attack", in[3]},
                             {"release", in[4] * 10},
                             {"bypass", 0}}}},
                      {}};
}

Result<DecodedBlock> DecoderGain::DecodeJson(ByteView in) const {
  if (in.size() != kLength) return lengthError();
  // Index byte 0xFF is the main gain and takes the layout's main-gain channel number; any other
  // byte is the channel itself.
  const int channel = in[0] == kMainGainIndex ? static_cast<int>(layout::kMainGainChannel) : in[0];
  // Big-endian signed tenths: 0xFF 0xDD is -35, which TenthsText shows as -3.5.
  const auto tenths = static_cast<std::int16_t>(in[2] << 8 | in[3]);
  return DecodedBlock{
      Json{{"type", "Gain"},
           {"channel", channel},
           {"param",
            {{"invert", in[1] & 1}, {"mute", (in[1] >> 1) & 1}, {"gain", TenthsText(tenths)}}}},
      {}};
}

Result<DecodedBlock> DecoderMixer::DecodeJson(ByteView in) const {
  if (in.size() != kLength) return lengthError();
  Json rows = Json::array();
  for (std::uint32_t r = 0; r < layout::kMixerRows; ++r) {
    Json row = Json::array();
    for (std::uint32_t i = 0; i < layout::kMixerInputs; ++i) {
      // Row r, input i sits at 1 + r × kMixerInputs + i as a signed byte; the leading byte is
      // never read and channel is always 0.
      row.push_back(s8(in[1 + r * layout::kMixerInputs + i]));
    }
    rows.push_back(std::move(row));
  }
  // The members of "param" are in alphabetical order.
  return DecodedBlock{Json{{"type", "Mixer"},
                           {"channel", 0},
                           {"param",
                            {{"inputNum", layout::kMixerInputs},
                             {"mixer", std::move(rows)},
                             {"outputNum", layout::kMixerRows}}}},
                      {}};
}

Result<DecodedBlock> DecoderSource::DecodeJson(ByteView in) const {
  if (in.size() != kLength) return lengthError();
  return DecodedBlock{
      Json{{"type", "Source"},
           {"channel", in[0]},
           {"param", {{"main", s8(in[1])}, {"mixer", s8(in[2])}, {"gain", s8(in[3])}}}},
      {}};
}

}  // namespace kelp::eq
