#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "core/bytes.h"
#include "flash_memory.h"

namespace kelp::ampsim {

// Result codes the amplifier puts into "rc".
enum Rc : std::int64_t {
  kRcOk = 0,
  kRcUnknown = 1,
  kRcInvalid = 3,  // a field is missing, of the wrong type or out of range
  kRcNoEntry = 5,  // the preset slot is empty
  kRcBadState = 6,
  kRcNotSupported = 8,  // no such command
};

// Image session modes.
inline constexpr std::int64_t kModeApplication = 1;
inline constexpr std::int64_t kModeBootLoader = 2;

// Number of preset slots (1 to kPresetSlots).
inline constexpr int kPresetSlots = 6;

// One stored preset: its name exactly as stored (GB18030 bytes), its CRC and the EQ image.
struct PresetSlot {
  bool valid = false;
  std::string name;
  std::uint32_t crc = 0;
  Bytes image;
};

// What the device reports about itself.
struct DeviceInfo {
  std::string name = "D4460 DSP Amplifier";
  std::string swVersion = "1.4.2";
  std::uint32_t swCrc = 0x5A17C3E9u;
  std::string hwVersion = "B2";
};

// Start-up state of the device model.
struct DeviceConfig {
  std::string identity = "D4460";
  DeviceInfo info;
  Bytes eqImage;                   // initial tuning memory; its size is the reported "max"
  std::size_t readPiece = 200;     // most bytes one Tune Read returns
  std::size_t imageReadMax = 256;  // most bytes one image data read returns
  std::array<PresetSlot, kPresetSlots> presets;  // slot n at index n-1
  std::int64_t session = kModeApplication;
  std::int32_t cliper = 0;
  std::int32_t logLevel = 0;
  std::chrono::milliseconds restart{0};  // silence after a session switch
};

// The amplifier's state and what each command does to it. Owned by the simulator;
// thread-safe (one lock), since the request loop and the control channel both use it.
class DeviceModel {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DeviceModel(DeviceConfig cfg);

  std::string Identity() const;
  void SetIdentity(std::string id);
  DeviceInfo Info() const;

  // Tuning memory.
  std::int64_t TuneWrite(std::uint32_t addr, std::uint32_t len, ByteView data);
  struct TuneReadResult {
    std::int64_t rc;
    Bytes data;
    std::uint32_t max;
  };
  TuneReadResult TuneRead(std::uint32_t addr, std::uint32_t len) const;
  std::uint32_t TuneSize() const;

  // Presets: type 0 call, 1 store, 2 delete.
  std::int64_t PresetAction(std::int64_t type, std::int64_t preset, std::string name);
  struct PresetReadResult {
    std::int64_t rc;
    std::string name;
    std::uint32_t crc;
  };
  PresetReadResult PresetRead(std::int64_t preset) const;

  void SetLogLevel(std::int32_t level);
  std::int32_t LogLevel() const;
  void SetCliper(std::int32_t value);
  std::int32_t Cliper() const;

  // Parameter writes (module, channel, payload), checked for the module's payload size;
  // a value with a place in the EQ image changes the tuning memory (tuning_memory.h).
  std::int64_t ParamWrite(std::int64_t module, std::int64_t channel, ByteView data);

  // Image session and flash. `stuck` acknowledges a switch without performing it.
  std::int64_t SessionWrite(std::int64_t mode, bool stuck, Clock::time_point now);
  std::int64_t Session() const;
  void SetSession(std::int64_t mode);
  // True while the device restarts after a session switch and answers nothing.
  bool Restarting(Clock::time_point now) const;
  std::int64_t FlashErase(std::uint32_t addr, std::uint32_t len);
  std::int64_t FlashWrite(std::uint32_t addr, std::uint32_t len, std::uint32_t off, ByteView data);
  std::pair<std::int64_t, Bytes> FlashRead(std::uint32_t addr, std::uint32_t len,
                                           std::uint32_t off) const;
  std::int64_t Activate(std::uint32_t addr, std::uint32_t len, std::uint32_t crc);

  // A JSON summary for the control channel's "status" command.
  nlohmann::ordered_json Status() const;

 private:
  mutable std::mutex mu;
  DeviceConfig cfg;                                               // guarded by mu
  Bytes tune;                                                     // guarded by mu
  FlashMemory flash;                                              // guarded by mu
  std::map<std::pair<std::int64_t, std::int64_t>, Bytes> params;  // guarded by mu
  Clock::time_point restartUntil{};                               // guarded by mu
  nlohmann::ordered_json active;                                  // guarded by mu; last activation
};

}  // namespace kelp::ampsim
