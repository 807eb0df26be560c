#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state/state_sink.h"

namespace kelp::state {

// The changes the server makes to the live state, one constructor each, so that every
// publisher states what it changed the same way.

Change LinkOpened(std::string port, std::string identity);
// `reason`: "SerialClose" or "watchdog".
Change LinkClosed(std::string reason);
Change WatchdogMisses(int misses);
// The self-healing link's state ("searching", "waiting", "disarmed", "paused") and the
// outcome of its last attempt.
Change LinkSearch(bool armed, std::string keepState, std::string outcome);

// A tuning value stored for the amplifier (pending) or its send's outcome.
Change GainAccepted(int channel, float gain, bool mute, bool invert);
Change MixerAccepted(int channel, std::vector<float> input);
Change DelayAccepted(int channel, bool bypass, std::int32_t sample);
Change LimiterAccepted(int channel, float gain, float threshold, float attack, float release);
Change BiquadAccepted(int channel, int slot, const BiquadState& b);
// `field` is "gain", "mixer", "delay", "limiter" or "biquad" (with `slot`).
Change TuningSent(int channel, std::string field, int slot, bool ok);
// A block of filter stages from slot 0 on, sent at once.
Change BiquadsSent(int channel, std::vector<BiquadState> stages, bool ok);

// Channel values from a whole EQ document: the ones it holds are set (sent), or, for a
// write that failed part-way, every value of the channels is unknown again.
struct EqValues {
  std::vector<ChannelState> channels;  // kChannels, unknown where the document is silent
};
Change EqApplied(EventKind kind, EqValues values, bool complete);

Change PresetsListed(std::vector<PresetSlot> slots);
Change PresetRead(PresetSlot slot);
// A preset action: "call" (the amplifier's values change: all unknown again), "store"
// (the slot holds `name`), "delete" (the slot is empty).
Change PresetAction(EventKind kind, int preset, std::string name, bool ok);

Change UpdateStateChanged(int state, int progress, std::string error);
Change UpdateProgress(int progress);
Change ClipperRead(std::int64_t cliper);
Change DeviceInfoRead(DeviceInfo info);

}  // namespace kelp::state
