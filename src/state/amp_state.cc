/*
 * Builds the starting state with one entry per channel, numbered 0..11, and per preset slot,
 * numbered 1..6.
 */
#include "state/amp_state.h"

namespace kelp::state {

AmpState::AmpState() {
  for (int ch = 0; ch < kChannels; ++ch) channels.emplace_back(ch);
  for (int i = 0; i < kPresetSlots; ++i) {
    presets.emplace_back();
    presets.back().preset = kPresetFirst + i;
  }
}

void AmpState::ForgetChannels() {
  for (auto& ch : channels) ch.Forget();
}

}  // namespace kelp::state
