#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/bytes.h"
#include "core/result.h"
#include "device_log.h"
#include "device_model.h"
#include "faults.h"
#include "line_pace.h"
#include "options.h"
#include "pty_port.h"
#include "request_handlers.h"
#include "request_log.h"
#include "serial/framing.h"
#include "wire_writer.h"

namespace kelp::ampsim {

// The simulated amplifier: a pseudo-terminal, the device model behind it, the request
// loop that reads lines, answers requests and console lines, the device-log timer and
// the fault modes. Owns its two threads (request loop, device-log timer); Stop
// (idempotent, also run by the destructor) ends both. The control operations below are
// thread-safe and meant for the control channel's thread.
class Simulator {
 public:
  explicit Simulator(SimOptions opts);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Opens the pseudo-terminal and the request log and starts the threads.
  Result<void> Start();
  void Stop();

  const std::string& PtyPath() const { return port.SlavePath(); }

  // Sends one device-log packet with this payload; false when it could not go out.
  bool SendDeviceLog(ByteView payload);
  // Sends a line outside the framing, as the amplifier's console prints it.
  bool SendConsoleLine(std::string_view text);
  void SetDeviceLogInterval(std::chrono::milliseconds interval) { dltTimer.SetInterval(interval); }
  // Closes the port and waits (bounded) until the request loop has done so.
  bool Vanish();

  DeviceModel& Device() { return device; }
  Faults& FaultSettings() { return faults; }
  nlohmann::ordered_json Status();

 private:
  using Clock = std::chrono::steady_clock;

  void requestLoop(std::stop_token st);
  // `answer` is stopped by Stop and by Vanish: it ends the fault mode's answer delay.
  void onLine(ByteView line, std::stop_token answer);
  void onPacket(ByteView msg, std::stop_token answer);
  void sendPacket(ByteView msg, const FaultConfig& f);
  void vanishNow();
  void timedDeviceLog();
  void diag(std::string_view text) const;

  const SimOptions opts;
  const Clock::time_point started = Clock::now();
  DeviceModel device;
  Faults faults;
  PtyPort port;
  RequestLog requestLog;
  WireWriter writer;
  RequestHandlers handlers;
  serial::RxDecoder receiver;  // request loop only
  LinePace inbound;            // request loop only; the line into the device

  std::mutex mu;
  std::condition_variable_any cv;
  bool vanishRequested = false;  // guarded by mu
  bool vanished = false;         // guarded by mu
  std::stop_source answering;    // requested by Stop and Vanish

  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> deviceLogs{0};
  std::atomic<std::uint8_t> deviceLogSeq{0};
  std::atomic<std::uint64_t> timedLogCount{0};

  DeviceLogTimer dltTimer;
  std::jthread loop;
};

}  // namespace kelp::ampsim
