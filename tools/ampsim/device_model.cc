/*
 * Keeps the amplifier's whole state behind one mutex: the start-up config (identity, info,
 * presets, session, log level, cliper), the tuning memory `tune` copied from the EQ image, a
 * sparse flash, the last payload per parameter (module, channel), a restart deadline and the last
 * activation. Each command method takes the lock, checks its arguments, changes the state and
 * returns an Rc code. A rejected command changes nothing. Tune reads are cut to `readPiece` bytes,
 * so a caller reads the memory in a loop, using the reported `max` to know when to stop. Preset
 * calls copy a stored image back into `tune`, and Status snapshots everything as JSON.
 */
#include "device_model.h"

#include <algorithm>

#include "crc32.h"
#include "default_eq_image.h"
#include "tuning_memory.h"

namespace kelp::ampsim {

namespace {

// Module 7 takes only this channel number, not the 0-based channel range the other modules use.
constexpr std::int64_t kMainGainChannel = 256;

// True when [addr, addr + len) lies inside [0, size). It compares `len` with `size - addr` instead
// of computing `addr + len`, so large values cannot wrap. Example: addr 449, len 2, size 450 gives
// 449 <= 450 but 2 > 1, so false. addr == size with len 0 passes, as an empty range at the end.
bool fitsIn(std::uint64_t addr, std::uint64_t len, std::uint64_t size) {
  return addr <= size && len <= size - addr;
}

// The payload size a parameter module expects, checked against `data`.
bool paramShapeOk(std::int64_t module, std::int64_t channel, ByteView data) {
  // Modules 1, 2, 4, 6, 8 and 12 use this 0-based range. Module 7 ignores it and needs
  // kMainGainChannel instead.
  const bool channelOk = channel >= 0 && channel < kChannelCount;
  switch (module) {
    case 1:
      return channelOk && data.size() % 4 == 0;  // mixer row, any input count
    case 2:
      return channelOk && data.size() == 24;  // one biquad
    case 4:
      return channelOk && data.size() == 8;  // delay
    case 6:
      return channelOk && data.size() == 12;  // channel gain
    case 7:
      return channel == kMainGainChannel && data.size() == 12;
    case 8:
      return channelOk && data.size() == 16;  // limiter
    case 12:
      // The first byte is a count n, followed by n 5-byte entries, so the size must be 1 + 5n: a
      // count of 2 needs 11 bytes. `!data.empty()` runs first so that `data[0]` exists, and the
      // count is widened before multiplying.
      return channelOk && !data.empty() && data.size() == 1 + 5 * std::size_t{data[0]};
    // Only the modules listed above exist; any other number, such as 3 or 5, is rejected.
    default:
      return false;
  }
}

}  // namespace

// `tune` starts as a copy of the EQ image. A readPiece of 0 is raised to 1, because otherwise
// every TuneRead would return no bytes and a reading loop would never advance.
DeviceModel::DeviceModel(DeviceConfig c) : cfg(std::move(c)), tune(cfg.eqImage) {
  if (cfg.readPiece == 0) cfg.readPiece = 1;
}

std::string DeviceModel::Identity() const {
  std::lock_guard lk(mu);
  return cfg.identity;
}

void DeviceModel::SetIdentity(std::string id) {
  std::lock_guard lk(mu);
  cfg.identity = std::move(id);
}

DeviceInfo DeviceModel::Info() const {
  std::lock_guard lk(mu);
  return cfg.info;
}

std::int64_t DeviceModel::TuneWrite(std::uint32_t addr, std::uint32_t len, ByteView data) {
  std::lock_guard lk(mu);
  // `len` must equal the data's size and the whole range must fit. Example with 450 bytes: 448+2
  // is written, 449+2 is rejected and nothing is written.
  if (len != data.size() || !fitsIn(addr, len, tune.size())) return kRcInvalid;
  std::copy(data.begin(), data.end(), tune.begin() + addr);
  return kRcOk;
}

DeviceModel::TuneReadResult DeviceModel::TuneRead(std::uint32_t addr, std::uint32_t len) const {
  std::lock_guard lk(mu);
  const auto max = static_cast<std::uint32_t>(tune.size());
  // addr == size is still Ok and yields an empty read. Only an address past the end is invalid.
  // `max` is reported either way.
  if (addr > tune.size()) return {kRcInvalid, {}, max};
  // Example: addr 400, len 200, readPiece 200, size 450 gives min(200, 200, 50) = 50 bytes.
  const std::size_t n = std::min<std::size_t>({len, cfg.readPiece, tune.size() - addr});
  return {kRcOk, Bytes(tune.begin() + addr, tune.begin() + addr + n), max};
}

std::uint32_t DeviceModel::TuneSize() const {
  std::lock_guard lk(mu);
  return static_cast<std::uint32_t>(tune.size());
}

std::int64_t DeviceModel::PresetAction(std::int64_t type, std::int64_t preset, std::string name) {
  std::lock_guard lk(mu);
  if (preset < 1 || preset > kPresetSlots) return kRcInvalid;
  // Slot n lives at index n-1; the range check above keeps the index in 0..5.
  PresetSlot& slot = cfg.presets[preset - 1];
  switch (type) {
    case 0:  // call
      if (!slot.valid) return kRcNoEntry;
      // The stored image replaces the tuning memory. It is then zero-padded or cut to the EQ
      // image's size, so the memory size reported as `max` never changes through a call.
      tune = slot.image;
      tune.resize(cfg.eqImage.size(), 0);
      return kRcOk;
    case 1:  // store
      // Snapshots the current tuning memory and its CRC. The name bytes are kept exactly as given,
      // and any earlier content of the slot is overwritten.
      slot = PresetSlot{true, std::move(name), Crc32(tune), tune};
      return kRcOk;
    case 2:  // delete
      if (!slot.valid) return kRcNoEntry;
      // Resetting to a default PresetSlot clears `valid`, the name, the CRC and the image, so
      // PresetRead reports NoEntry afterwards.
      slot = PresetSlot{};
      return kRcOk;
    default:
      return kRcInvalid;
  }
}

DeviceModel::PresetReadResult DeviceModel::PresetRead(std::int64_t preset) const {
  std::lock_guard lk(mu);
  // Empty strings and CRC 0 fill the result whenever rc is not Ok.
  if (preset < 1 || preset > kPresetSlots) return {kRcInvalid, "", 0};
  const PresetSlot& slot = cfg.presets[preset - 1];
  if (!slot.valid) return {kRcNoEntry, "", 0};
  return {kRcOk, slot.name, slot.crc};
}

void DeviceModel::SetLogLevel(std::int32_t level) {
  std::lock_guard lk(mu);
  cfg.logLevel = level;
}

std::int32_t DeviceModel::LogLevel() const {
  std::lock_guard lk(mu);
  return cfg.logLevel;
}

void DeviceModel::SetCliper(std::int32_t value) {
  std::lock_guard lk(mu);
  cfg.cliper = value;
}

std::int32_t DeviceModel::Cliper() const {
  std::lock_guard lk(mu);
  return cfg.cliper;
}

std::int64_t DeviceModel::ParamWrite(std::int64_t module, std::int64_t channel, ByteView data) {
  // The shape check uses only the arguments, so it runs before the lock. On success the payload is
  // remembered for Status. Then ApplyParamWrite updates those bytes of `tune` that the parameter
  // has a place for.
  if (!paramShapeOk(module, channel, data)) return kRcInvalid;
  std::lock_guard lk(mu);
  params[{module, channel}] = Bytes(data.begin(), data.end());
  ApplyParamWrite(module, channel, data, tune);
  return kRcOk;
}

std::int64_t DeviceModel::SessionWrite(std::int64_t mode, bool stuck, Clock::time_point now) {
  // The mode is checked even for a stuck device, so an invalid mode is rejected in both cases.
  if (mode != kModeApplication && mode != kModeBootLoader) return kRcInvalid;
  std::lock_guard lk(mu);
  // Stuck: the switch is acknowledged, but the session and the restart deadline stay as they were.
  if (stuck) return kRcOk;
  cfg.session = mode;
  // With `restart` 0 the deadline is `now`, and Restarting(now) is already false.
  restartUntil = now + cfg.restart;
  return kRcOk;
}

std::int64_t DeviceModel::Session() const {
  std::lock_guard lk(mu);
  return cfg.session;
}

void DeviceModel::SetSession(std::int64_t mode) {
  std::lock_guard lk(mu);
  cfg.session = mode;
}

bool DeviceModel::Restarting(Clock::time_point now) const {
  std::lock_guard lk(mu);
  // The comparison is strict, so the device answers again exactly at the deadline. With a 100 ms
  // restart, t0+50 is restarting and t0+100 is not.
  return now < restartUntil;
}

std::int64_t DeviceModel::FlashErase(std::uint32_t addr, std::uint32_t len) {
  // The range may end exactly at 2^32 but not beyond it. Example: 0xFFFFFFF0 + 0x20 is rejected.
  if (!fitsIn(addr, len, 0x100000000ull)) return kRcInvalid;
  std::lock_guard lk(mu);
  flash.Erase(addr, len);
  return kRcOk;
}

std::int64_t DeviceModel::FlashWrite(std::uint32_t addr, std::uint32_t len, std::uint32_t off,
                                     ByteView data) {
  // The block must lie inside the image [addr, addr + len).
  if (!fitsIn(addr, len, 0x100000000ull) || !fitsIn(off, data.size(), len)) return kRcInvalid;
  std::lock_guard lk(mu);
  flash.Write(addr + off, data);
  return kRcOk;
}

std::pair<std::int64_t, Bytes> DeviceModel::FlashRead(std::uint32_t addr, std::uint32_t len,
                                                      std::uint32_t off) const {
  // Computed in 64 bits so that `addr + off` cannot wrap before the range check.
  const std::uint64_t start = std::uint64_t{addr} + off;
  std::lock_guard lk(mu);
  // The length is capped by imageReadMax first, and the capped range is what must fit below 2^32.
  const std::uint64_t n = std::min<std::uint64_t>(len, cfg.imageReadMax);
  if (!fitsIn(start, n, 0x100000000ull)) return {kRcInvalid, {}};
  return {kRcOk, flash.Read(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(n))};
}

std::int64_t DeviceModel::Activate(std::uint32_t addr, std::uint32_t len, std::uint32_t crc) {
  std::lock_guard lk(mu);
  // Only records the three values, without checking them, so Status can report the last
  // activation.
  active = {{"addr", addr}, {"len", len}, {"crc", crc}};
  return kRcOk;
}

nlohmann::ordered_json DeviceModel::Status() const {
  std::lock_guard lk(mu);
  nlohmann::ordered_json presets = nlohmann::ordered_json::array();
  for (int i = 0; i < kPresetSlots; ++i) {
    const PresetSlot& s = cfg.presets[i];
    presets.push_back({{"preset", i + 1},
                       {"valid", s.valid},
                       {"name", HexString(ToBytes(s.name))},
                       {"crc", s.crc}});
  }
  nlohmann::ordered_json paramList = nlohmann::ordered_json::array();
  // The map orders entries by module, then by channel, so the list has a stable order.
  for (const auto& [key, data] : params) {
    paramList.push_back({{"md", key.first}, {"ch", key.second}, {"data", HexString(data)}});
  }
  // `tuneCrc` is computed over the current tuning memory, so it matches a preset's CRC right after
  // that preset is stored or called.
  return {{"identity", cfg.identity}, {"session", cfg.session},  {"logLevel", cfg.logLevel},
          {"cliper", cfg.cliper},     {"tuneSize", tune.size()}, {"tuneCrc", Crc32(tune)},
          {"presets", presets},       {"params", paramList},     {"active", active}};
}

}  // namespace kelp::ampsim
