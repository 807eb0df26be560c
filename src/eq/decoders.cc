#include "eq/decoders.h"

#include <fmt/format.h>

#include "core/console.h"
#include "eq/eq_layout.h"
#include "eq/eq_values.h"

namespace kelp::eq {
namespace {

Error lengthError() { return Error("data length is error"); }

int s8(std::uint8_t b) { return static_cast<std::int8_t>(b); }

}  // namespace

Result<std::string> Decoder::Decode(ByteView in) const {
  auto obj = DecodeJson(in);
  if (!obj) return obj.error();
  return JsonText(*obj);
}

Result<Json> biquadDecode(std::uint8_t index, ByteView b) {
  if (b.size() != layout::kBiquadSize) return lengthError();
  const int qualityCode = b[2] * 4 + (b[3] >> 6);
  // Both are computed in single precision, as the amplifier's tools do.
  const float quality = static_cast<float>(qualityCode) / 100.0f;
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
  console::Write("biquadDecode " + JsonText(obj));
  return obj;
}

Result<Json> DecoderBiquad::DecodeJson(ByteView in) const {
  if (in.size() != kLength) return lengthError();
  Json list = Json::array();
  for (std::uint32_t i = 0; i < layout::kBiquadsPerChannel; ++i) {
    auto bq = biquadDecode(static_cast<std::uint8_t>(i),
                           in.subspan(1 + i * layout::kBiquadSize, layout::kBiquadSize));
    if (!bq) return bq.error();
    list.push_back(std::move(*bq));
  }
  return Json{{"type", "Biquad"}, {"channel", in[0]}, {"param", {{"biquad", std::move(list)}}}};
}

Result<Json> DecoderDelay::DecodeJson(ByteView in) const {
  if (in.size() != kLength) return lengthError();
  console::Printf("delay ch:  [{}]\n", fmt::join(in, " "));
  return Json{{"type", "Delay"}, {"channel", in[0]}, {"param", {{"sample", in[2] * 256 + in[1]}}}};
}

Result<Json> DecoderLimiter::DecodeJson(ByteView in) const {
  if (in.size() != kLength) return lengthError();
  return Json{{"type", "limiter"},
              {"channel", in[0]},
              {"param",
               {{"gain", s8(in[1])},
                {"threshold", s8(in[2])},
                {"attack", in[3]},
                {"release", in[4] * 10},
                {"bypass", 0}}}};
}

Result<Json> DecoderGain::DecodeJson(ByteView in) const {
  if (in.size() != kLength) return lengthError();
  const int channel = in[0] == kMainGainIndex ? static_cast<int>(layout::kMainGainChannel) : in[0];
  const auto tenths = static_cast<std::int16_t>(in[2] << 8 | in[3]);
  return Json{
      {"type", "Gain"},
      {"channel", channel},
      {"param", {{"invert", in[1] & 1}, {"mute", (in[1] >> 1) & 1}, {"gain", TenthsText(tenths)}}}};
}

Result<Json> DecoderMixer::DecodeJson(ByteView in) const {
  if (in.size() != kLength) return lengthError();
  Json rows = Json::array();
  for (std::uint32_t r = 0; r < layout::kMixerRows; ++r) {
    Json row = Json::array();
    for (std::uint32_t i = 0; i < layout::kMixerInputs; ++i) {
      row.push_back(s8(in[1 + r * layout::kMixerInputs + i]));
    }
    rows.push_back(std::move(row));
  }
  // The members of "param" are in alphabetical order.
  return Json{{"type", "Mixer"},
              {"channel", 0},
              {"param",
               {{"inputNum", layout::kMixerInputs},
                {"mixer", std::move(rows)},
                {"outputNum", layout::kMixerRows}}}};
}

Result<Json> DecoderSource::DecodeJson(ByteView in) const {
  if (in.size() != kLength) return lengthError();
  return Json{{"type", "Source"},
              {"channel", in[0]},
              {"param", {{"main", s8(in[1])}, {"mixer", s8(in[2])}, {"gain", s8(in[3])}}}};
}

}  // namespace kelp::eq
