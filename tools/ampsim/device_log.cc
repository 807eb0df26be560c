/*
 * Builds device-log packets and runs a timer thread that calls tick at a set interval. The
 * interval and a generation counter are shared under mu. SetInterval bumps the generation so that
 * a waiting run loop restarts with the new interval, and Stop wakes the loop and joins it.
 */
#include "device_log.h"

#include "nmp/nmp_hdr.h"

namespace kelp::ampsim {

Bytes DeviceLogPacket(std::uint8_t seq, std::uint32_t timestampMs, ByteView payload) {
  // The payload is capped so that the header length, 6 + n, fits 16 bits; longer input is cut
  // short.
  const std::size_t n = std::min<std::size_t>(payload.size(), 0xFFFF - 6);
  nmp::NmpHdr h{nmp::kNmpOpWrite, 0, static_cast<std::uint16_t>(6 + n), kDeviceLogGroup, seq, 0};
  Bytes out = h.Bytes();
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(timestampMs >> (8 * i)));
  out.push_back(static_cast<std::uint8_t>(n));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.insert(out.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

void DeviceLogTimer::Start() {
  if (!thread.joinable()) thread = std::jthread([this](std::stop_token st) { run(st); });
}

void DeviceLogTimer::SetInterval(std::chrono::milliseconds i) {
  {
    std::lock_guard lk(mu);
    interval = i;
    ++generation;
  }
  cv.notify_all();
}

std::chrono::milliseconds DeviceLogTimer::Interval() const {
  std::lock_guard lk(mu);
  return interval;
}

void DeviceLogTimer::Stop() {
  if (!thread.joinable()) return;
  thread.request_stop();
  cv.notify_all();
  thread.join();
}

void DeviceLogTimer::run(std::stop_token st) {
  std::unique_lock lk(mu);
  while (!st.stop_requested()) {
    // An interval of zero or less pauses ticking until SetInterval changes the generation.
    if (interval.count() <= 0) {
      const std::uint64_t gen = generation;
      cv.wait(lk, st, [&] { return generation != gen; });
      continue;
    }
    const std::uint64_t gen = generation;
    const auto due = std::chrono::steady_clock::now() + interval;
    if (cv.wait_until(lk, st, due, [&] { return generation != gen; })) continue;
    if (st.stop_requested()) break;
    // The lock is released during tick so that SetInterval and Interval calls are not blocked
    // while it runs.
    lk.unlock();
    tick();
    lk.lock();
  }
}

}  // namespace kelp::ampsim
