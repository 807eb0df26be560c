#include "tuning_memory.h"

#include <algorithm>
#include <vector>

#include "eq/eq_layout.h"

namespace kelp::ampsim {
namespace {

namespace layout = eq::layout;

std::vector<std::int32_t> Int32s(ByteView data) {
  std::vector<std::int32_t> out;
  for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
    const std::uint32_t v = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16) |
                            (static_cast<std::uint32_t>(data[i + 3]) << 24);
    out.push_back(static_cast<std::int32_t>(v));
  }
  return out;
}

std::uint8_t Low(std::int64_t v) { return static_cast<std::uint8_t>(v & 0xFF); }

// Writes `bytes` at `addr` when the whole run fits in `tune`.
void Put(Bytes& tune, std::uint64_t addr, const Bytes& bytes) {
  if (addr > tune.size() || bytes.size() > tune.size() - addr) return;
  std::copy(bytes.begin(), bytes.end(), tune.begin() + static_cast<std::ptrdiff_t>(addr));
}

std::uint64_t BiquadAddress(std::int64_t channel, std::int64_t slot) {
  return layout::kBiquadBase + static_cast<std::uint64_t>(channel) * layout::kBiquadChannelSize +
         static_cast<std::uint64_t>(slot) * layout::kBiquadSize;
}

// One filter entry; an active filter (bypass bit clear) keeps the entry's order and shape.
void PutBiquad(Bytes& tune, std::int64_t channel, std::int64_t slot, std::int64_t frequency,
               std::int64_t qualityCode, std::int64_t type, std::int64_t gainTenths, bool bypass) {
  if (slot < 0 || slot >= static_cast<std::int64_t>(layout::kBiquadsPerChannel)) return;
  const std::uint64_t addr = BiquadAddress(channel, slot);
  if (addr + layout::kBiquadSize > tune.size()) return;
  const std::uint8_t shape = tune[addr + 5] & 0x7F;
  Put(tune, addr,
      {Low(frequency >> 8), Low(frequency), Low(qualityCode >> 2),
       Low(((qualityCode & 3) << 6) | (type & 0x3F)), Low(gainTenths + 120),
       static_cast<std::uint8_t>((bypass ? 0x80 : 0) | shape)});
}

// Gain entry: flags, then dB x 10 as a signed 16-bit big-endian number.
Bytes GainEntry(const std::vector<std::int32_t>& v) {
  const std::int64_t tenths = std::int64_t{v[0]} * 10;
  return {static_cast<std::uint8_t>((v[1] ? 2 : 0) | (v[2] ? 1 : 0)), Low(tenths >> 8),
          Low(tenths)};
}

}  // namespace

void ApplyParamWrite(std::int64_t module, std::int64_t channel, ByteView data, Bytes& tune) {
  const auto v = Int32s(data);
  const auto ch = static_cast<std::uint64_t>(channel);
  switch (module) {
    case 1: {  // mixer row
      Bytes row;
      for (std::size_t i = 0; i < v.size() && i < layout::kMixerInputs; ++i)
        row.push_back(Low(v[i]));
      Put(tune, layout::kMixerBase + ch * layout::kMixerInputs, row);
      return;
    }
    case 2:  // one biquad: the record's Q is whole, its gain in half dB
      if (v.size() == 6)
        PutBiquad(tune, channel, v[0], v[1], std::int64_t{v[2]} * 100, v[4], std::int64_t{v[3]} * 5,
                  v[5] != 0);
      return;
    case 4:  // delay
      if (v.size() == 2)
        Put(tune, layout::kDelayBase + ch * layout::kDelaySize, {Low(v[0]), Low(v[0] >> 8)});
      return;
    case 6:  // channel gain
      if (v.size() == 3) Put(tune, layout::kGainBase + ch * layout::kGainSize, GainEntry(v));
      return;
    case 7:  // main gain
      if (v.size() == 3) Put(tune, layout::kMainGainAddress, GainEntry(v));
      return;
    case 8:  // limiter: the image keeps whole units and the release in tens
      if (v.size() == 4)
        Put(tune, layout::kLimiterBase + ch * layout::kLimiterSize,
            {Low(v[0] / 2), Low(v[1] / 2), Low(v[2] / 2), Low(v[3] / 2 / 10)});
      return;
    case 12: {  // biquad block from slot 0: frequency, Q code and type, (gain + 12) x 2
      const std::size_t count = data.empty() ? 0 : data[0];
      for (std::size_t slot = 0; slot < count && 1 + 5 * (slot + 1) <= data.size(); ++slot) {
        const std::uint8_t* b = &data[1 + 5 * slot];
        PutBiquad(tune, channel, static_cast<std::int64_t>(slot), (b[0] << 8) | b[1],
                  (b[2] << 2) | (b[3] >> 6), b[3] & 0x3F, std::int64_t{b[4]} * 5 - 120, false);
      }
      return;
    }
    default:
      return;
  }
}

}  // namespace kelp::ampsim
