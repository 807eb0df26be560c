#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "core/bytes.h"

namespace kelp::ampsim {

// Group of device-log packets: its low byte (0x43) is what receivers route on.
inline constexpr std::uint16_t kDeviceLogGroup = 0x43;

// One device-log packet as the amplifier sends it:
//   8-byte management header {Op 2, Flags 0, Len = 6 + payload, Group 0x43, Seq, Id 0},
//   6 bytes of record header (time stamp in ms, u32 LE; payload length, u16 LE),
//   then the payload. Receivers forward everything from byte 14 on.
Bytes DeviceLogPacket(std::uint8_t seq, std::uint32_t timestampMs, ByteView payload);

// Calls `tick` every interval on a thread of its own, while the interval is not zero.
// Owned by the simulator; SetInterval may be called from any thread; Stop (idempotent,
// also run by the destructor) joins the thread.
class DeviceLogTimer {
 public:
  explicit DeviceLogTimer(std::function<void()> onTick) : tick(std::move(onTick)) {}
  ~DeviceLogTimer() { Stop(); }
  DeviceLogTimer(const DeviceLogTimer&) = delete;
  DeviceLogTimer& operator=(const DeviceLogTimer&) = delete;

  void Start();
  // Zero stops the ticks; a new interval starts counting now.
  void SetInterval(std::chrono::milliseconds interval);
  std::chrono::milliseconds Interval() const;
  void Stop();

 private:
  void run(std::stop_token st);

  std::function<void()> tick;
  mutable std::mutex mu;
  std::condition_variable_any cv;
  std::chrono::milliseconds interval{0};  // guarded by mu
  std::uint64_t generation = 0;           // guarded by mu; bumped by SetInterval
  std::jthread thread;
};

}  // namespace kelp::ampsim
