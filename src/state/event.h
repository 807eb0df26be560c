#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "state/amp_state.h"

namespace kelp::state {

// The kinds of change; the numbers are those of the remote API's Event.Kind.
enum class EventKind : std::uint8_t {
  kResync = 0,
  kLinkOpened = 1,
  kLinkClosed = 2,
  kLinkSearch = 3,
  kTuningAccepted = 4,
  kTuningSent = 5,
  kEqWritten = 6,
  kEqRead = 7,
  kPresetListed = 8,
  kPresetStored = 9,
  kPresetCalled = 10,
  kPresetDeleted = 11,
  kUpdateState = 12,
  kUpdateProgress = 13,
  kClipper = 14,
  kDeviceInfo = 15,
  kWatchdog = 16,
};
inline constexpr int kEventKinds = 17;

// Which part of the state an event carries the new values of.
enum class Part : std::uint8_t {
  kNone,
  kLink,
  kChannel,
  kPreset,
  kUpdate,
  kClipper,
  kDevice,
  kAllChannels
};

using PartValues = std::variant<std::monostate, LinkState, ChannelState, PresetSlot, UpdateJob,
                                ClipperState, DeviceInfo, std::vector<ChannelState>>;

// One change as watchers receive it: stamped by the hub, immutable once published and
// shared by every watcher that holds it.
struct Event {
  std::uint64_t revision = 0;
  std::int64_t timeMs = 0;
  EventKind kind = EventKind::kResync;
  std::string cause;
  std::string field;  // what changed within the part, or an outcome text
  int slot = -1;      // biquad slot or preset number
  PartValues values;
};

using EventPtr = std::shared_ptr<const Event>;

}  // namespace kelp::state
