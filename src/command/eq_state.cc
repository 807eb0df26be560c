/*
 * Turns an EQ JSON document into per-channel state values. It first builds one entry per channel,
 * then walks the Gain, Biquad, Delay, Limit/Limiter and Mixer arrays and fills the named channel's
 * fields, marking each one as sent. Items whose channel, slot or row index is out of range are
 * skipped. A later item for the same channel overwrites an earlier one.
 */
#include "command/eq_state.h"

#include <string>

#include "core/json_doc.h"

namespace kelp::command {
namespace {

using state::ValueState;

// The channel an item names, or nullptr when the state has no such channel.
state::ChannelState* ChannelOf(state::EqValues& v, const JsonValue& item) {
  const std::int64_t ch = item.Get("channel").Int();
  // With channels 0-11, an item naming channel 12 or -1 yields nullptr and is ignored by every
  // caller.
  if (ch < 0 || ch >= state::kChannels) return nullptr;
  return &v.channels[static_cast<std::size_t>(ch)];
}

void MixerRow(state::EqValues& v, std::int64_t row, const JsonValue& values) {
  if (row < 0 || row >= state::kChannels || !values.IsArray()) return;
  auto& m = v.channels[static_cast<std::size_t>(row)].mixer;
  m.state = ValueState::kSent;
  m.input.clear();
  // The row's previous inputs are cleared first, so its length always equals the array's.
  for (const JsonValue& x : values.Elements()) m.input.push_back(static_cast<float>(x.Num()));
}

}  // namespace

state::EqValues EqValuesOf(std::string_view text) {
  state::EqValues v;
  // The channels are created before parsing so that ChannelOf can index them; each channel sits at
  // the position equal to its number.
  for (int ch = 0; ch < state::kChannels; ++ch) v.channels.emplace_back(ch);
  const JsonDoc doc = JsonDoc::Parse(text);
  const JsonValue root = doc.Root();

  for (const JsonValue& item : root.Get("Gain").Elements()) {
    if (auto* c = ChannelOf(v, item))
      c->gain = {ValueState::kSent, static_cast<float>(item.Get("param.gain").Num()),
                 item.Get("param.mute").Int() != 0, item.Get("param.invert").Int() != 0};
  }
  for (const JsonValue& item : root.Get("Biquad").Elements()) {
    auto* c = ChannelOf(v, item);
    if (!c) continue;
    for (const JsonValue& bq : item.Get("param.biquad").Elements()) {
      const std::int64_t slot = bq.Get("iBiquad").Int();
      // An out-of-range iBiquad skips only that stage; the channel's other stages are still read.
      if (slot < 0 || slot >= state::kBiquadSlots) continue;
      c->biquads[static_cast<std::size_t>(slot)] = {
          ValueState::kSent, static_cast<std::int32_t>(bq.Get("frequency").Int()),
          static_cast<float>(bq.Get("gain").Num()), static_cast<float>(bq.Get("quality").Num()),
          static_cast<std::int32_t>(bq.Get("type").Int())};
    }
  }
  for (const JsonValue& item : root.Get("Delay").Elements()) {
    if (auto* c = ChannelOf(v, item))
      c->delay = {ValueState::kSent, false,
                  static_cast<std::int32_t>(item.Get("param.sample").Int())};
  }
  // Both spellings are read in this order, so for the same channel a Limiter item overwrites a
  // Limit item.
  for (const char* key : {"Limit", "Limiter"}) {
    for (const JsonValue& item : root.Get(key).Elements()) {
      if (auto* c = ChannelOf(v, item))
        c->limiter = {ValueState::kSent, static_cast<float>(item.Get("param.gain").Num()),
                      static_cast<float>(item.Get("param.threshold").Num()),
                      static_cast<float>(item.Get("param.attack").Num()),
                      static_cast<float>(item.Get("param.release").Num())};
    }
  }
  // Rows come as an array (read back) or as members named by the row number (written).
  for (const JsonValue& item : root.Get("Mixer").Elements()) {
    const JsonValue rows = item.Get("param.mixer");
    if (rows.IsArray()) {
      std::int64_t r = 0;
      // The row number is the array position; for example, the second element fills row 1.
      for (const JsonValue& row : rows.Elements()) MixerRow(v, r++, row);
    } else {
      // Here the member name gives the row, so a member named "3" fills row 3.
      for (const std::string& name : rows.Names()) MixerRow(v, DecimalInt(name), rows.Get(name));
    }
  }
  return v;
}

}  // namespace kelp::command
