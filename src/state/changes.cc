/*
 * Builds each change the server publishes: its kind, the part of the state it touches, a channel
 * and slot number, a field or outcome text, and a function that applies it. Arguments are captured
 * by value because the hub runs the applier later, under its lock, and then copies the touched
 * part into the event. The hub drops channel and preset changes whose number is out of range
 * before any applier runs, so many appliers index without checks.
 */
#include "state/changes.h"

#include "state/state_hub.h"

namespace kelp::state {
namespace {

// Maps an exchange's result to a final value state: true gives kSent, false gives kFailed.
ValueState Outcome(bool ok) { return ok ? ValueState::kSent : ValueState::kFailed; }

// Wraps a per-channel applier in a change on Part::kChannel, so the event carries that channel's
// whole state after the change.
Change ChannelChange(EventKind kind, int channel, std::string field, int slot,
                     std::function<void(ChannelState&)> apply) {
  return {kind,
          Part::kChannel,
          channel,
          slot,
          std::move(field),
          [channel, apply = std::move(apply)](AmpState& s) {
            // Indexes without a check: the hub discards a kChannel change whose channel is outside
            // 0..11 before applying it.
            apply(s.channels[static_cast<std::size_t>(channel)]);
          }};
}

}  // namespace

Change LinkOpened(std::string port, std::string identity) {
  // Opening a link leaves no channel value known and clears the miss count; the open time is taken
  // when the hub applies the change, not when it is built.
  return {EventKind::kLinkOpened,
          Part::kLink,
          -1,
          -1,
          "open",
          [port = std::move(port), identity = std::move(identity)](AmpState& s) {
            s.link.open = true;
            s.link.port = port;
            s.link.identity = identity;
            s.link.sinceMs = NowMs();
            s.link.watchdogMisses = 0;
            s.ForgetChannels();
          }};
}

Change LinkClosed(std::string reason) {
  // The reason is both the event's field text and the stored closeReason; the port is kept and
  // only the identity is cleared.
  return {EventKind::kLinkClosed, Part::kLink, -1, -1, reason, [reason](AmpState& s) {
            s.link.open = false;
            s.link.identity.clear();
            s.link.sinceMs = NowMs();
            s.link.closeReason = reason;
            s.ForgetChannels();
          }};
}

Change WatchdogMisses(int misses) {
  return {EventKind::kWatchdog, Part::kLink, -1, -1, "watchdog", [misses](AmpState& s) {
            s.link.watchdogMisses = misses;
          }};
}

// The outcome goes only into the event's field; the state keeps just the armed flag and the
// keep-link state.
Change LinkSearch(bool armed, std::string keepState, std::string outcome) {
  return {EventKind::kLinkSearch,
          Part::kLink,
          -1,
          -1,
          std::move(outcome),
          [armed, keepState = std::move(keepState)](AmpState& s) {
            s.link.keepLink = armed;
            s.link.keepLinkState = keepState;
          }};
}

// Accepted values are stored as pending; TuningSent later changes only their state, leaving the
// values in place.
Change GainAccepted(int channel, float gain, bool mute, bool invert) {
  return ChannelChange(EventKind::kTuningAccepted, channel, "gain", -1, [=](ChannelState& c) {
    c.gain = {ValueState::kPending, gain, mute, invert};
  });
}

Change MixerAccepted(int channel, std::vector<float> input) {
  return ChannelChange(EventKind::kTuningAccepted, channel, "mixer", -1,
                       [input = std::move(input)](ChannelState& c) {
                         c.mixer = {ValueState::kPending, input};
                       });
}

Change DelayAccepted(int channel, bool bypass, std::int32_t sample) {
  return ChannelChange(EventKind::kTuningAccepted, channel, "delay", -1, [=](ChannelState& c) {
    c.delay = {ValueState::kPending, bypass, sample};
  });
}

Change LimiterAccepted(int channel, float gain, float threshold, float attack, float release) {
  return ChannelChange(EventKind::kTuningAccepted, channel, "limiter", -1, [=](ChannelState& c) {
    c.limiter = {ValueState::kPending, gain, threshold, attack, release};
  });
}

Change BiquadAccepted(int channel, int slot, const BiquadState& b) {
  return ChannelChange(EventKind::kTuningAccepted, channel, "biquad", slot, [=](ChannelState& c) {
    // Checked here because the hub validates slots only for preset changes; slot 39 leaves the
    // channel unchanged, yet the event is still published.
    if (slot < 0 || slot >= kBiquadSlots) return;
    c.biquads[static_cast<std::size_t>(slot)] = b;
    // The state is forced to pending whatever state the caller's copy held.
    c.biquads[static_cast<std::size_t>(slot)].state = ValueState::kPending;
  });
}

Change TuningSent(int channel, std::string field, int slot, bool ok) {
  const ValueState st = Outcome(ok);
  // The field is matched by string; an unknown name changes nothing, though the event is still
  // published.
  auto apply = [field, slot, st](ChannelState& c) {
    if (field == "gain") c.gain.state = st;
    if (field == "mixer") c.mixer.state = st;
    if (field == "delay") c.delay.state = st;
    if (field == "limiter") c.limiter.state = st;
    if (field == "biquad" && slot >= 0 && slot < kBiquadSlots)
      c.biquads[static_cast<std::size_t>(slot)].state = st;
  };
  return ChannelChange(EventKind::kTuningSent, channel, field, slot, std::move(apply));
}

Change BiquadsSent(int channel, std::vector<BiquadState> stages, bool ok) {
  // Stages past the 39 slots are cut off, so 40 stages keep 0..38; fewer stages leave the higher
  // slots as they were.
  if (stages.size() > static_cast<std::size_t>(kBiquadSlots)) stages.resize(kBiquadSlots);
  const ValueState st = Outcome(ok);
  return ChannelChange(EventKind::kTuningSent, channel, "biquads", -1,
                       [stages = std::move(stages), st](ChannelState& c) {
                         for (std::size_t i = 0; i < stages.size(); ++i) {
                           c.biquads[i] = stages[i];
                           // Every stage in the block takes the same outcome state.
                           c.biquads[i].state = st;
                         }
                       });
}

Change EqApplied(EventKind kind, EqValues values, bool complete) {
  return {kind,
          Part::kAllChannels,
          -1,
          -1,
          complete ? "complete" : "failed",
          [values = std::move(values), complete](AmpState& s) {
            // A part-way failure makes every channel unknown, and the passed values are ignored.
            if (!complete) return s.ForgetChannels();
            for (const ChannelState& in : values.channels) {
              // The hub does not range-check kAllChannels changes, so each channel number is
              // checked here.
              if (in.channel < 0 || in.channel >= kChannels) continue;
              ChannelState& c = s.channels[static_cast<std::size_t>(in.channel)];
              // Only parts the document set are copied; a part left kUnknown keeps the channel's
              // present value.
              if (in.gain.state != ValueState::kUnknown) c.gain = in.gain;
              if (in.mixer.state != ValueState::kUnknown) c.mixer = in.mixer;
              if (in.delay.state != ValueState::kUnknown) c.delay = in.delay;
              if (in.limiter.state != ValueState::kUnknown) c.limiter = in.limiter;
              for (std::size_t i = 0; i < c.biquads.size() && i < in.biquads.size(); ++i)
                if (in.biquads[i].state != ValueState::kUnknown) c.biquads[i] = in.biquads[i];
            }
          }};
}

Change PresetsListed(std::vector<PresetSlot> slots) {
  return {EventKind::kPresetListed,
          Part::kNone,
          -1,
          -1,
          "list",
          [slots = std::move(slots)](AmpState& s) {
            // With Part::kNone the hub checks no slot, so each preset number is mapped here:
            // preset 3 goes to index 2, and presets 0 or 7 are skipped.
            for (const PresetSlot& in : slots) {
              const int i = in.preset - kPresetFirst;
              if (i >= 0 && i < kPresetSlots) s.presets[static_cast<std::size_t>(i)] = in;
            }
          }};
}

Change PresetRead(PresetSlot slot) {
  const int preset = slot.preset;
  return {EventKind::kPresetListed,
          Part::kPreset,
          -1,
          preset,
          "read",
          [slot = std::move(slot)](AmpState& s) {
            // Not checked here: the change is on Part::kPreset with slot set to the preset, and
            // the hub drops it when that is outside 1..6.
            s.presets[static_cast<std::size_t>(slot.preset - kPresetFirst)] = slot;
          }};
}

Change PresetAction(EventKind kind, int preset, std::string name, bool ok) {
  return {kind,
          Part::kPreset,
          -1,
          preset,
          ok ? "okay" : "failed",
          [kind, preset, name = std::move(name), ok](AmpState& s) {
            // Taken before the kind check; the hub's range check on the preset number keeps it
            // inside presets.
            PresetSlot& p = s.presets[static_cast<std::size_t>(preset - kPresetFirst)];
            // A call leaves the slot itself untouched and resets only the channels.
            if (kind == EventKind::kPresetCalled) {
              // Whatever the outcome, the amplifier may hold other values now.
              s.ForgetChannels();
              return;
            }
            // A failed store or delete keeps the slot's contents but marks them unknown.
            if (!ok) {
              p.known = false;
              return;
            }
            const bool stored = kind == EventKind::kPresetStored;
            // A store gives a valid slot with the name, while a delete gives a known, invalid slot
            // with no name; the CRC is 0 either way.
            p = PresetSlot{preset, true, stored, stored ? name : std::string(), 0};
          }};
}

Change UpdateStateChanged(int state, int progress, std::string error) {
  return {EventKind::kUpdateState,
          Part::kUpdate,
          -1,
          -1,
          "state",
          [=, error = std::move(error)](AmpState& s) {
            // The whole job record is replaced, so the progress and error of an earlier state do
            // not carry over.
            s.update = {state, progress, error};
            // New firmware (or a half-written one) holds other values.
            if (state >= 2) s.ForgetChannels();
          }};
}

Change UpdateProgress(int progress) {
  // Only the progress moves; the job's state and error stay.
  return {EventKind::kUpdateProgress, Part::kUpdate, -1, -1, "progress", [progress](AmpState& s) {
            s.update.progress = progress;
          }};
}

Change ClipperRead(std::int64_t cliper) {
  return {EventKind::kClipper, Part::kClipper, -1, -1, "cliper", [cliper](AmpState& s) {
            // Reading the value marks the clipper known.
            s.clipper = {true, cliper};
          }};
}

Change DeviceInfoRead(DeviceInfo info) {
  return {
      EventKind::kDeviceInfo, Part::kDevice, -1, -1, "info", [info = std::move(info)](AmpState& s) {
        // The device record is replaced whole.
        s.device = info;
      }};
}

}  // namespace kelp::state
