/*
 * Turns connection losses into reconnect pauses. NextReconnectDelay doubles a pause within [min,
 * max]. ReconnectBackoff keeps the unjittered pause in base between calls, and clears it when the
 * connection recorded by Connected lasted stableAfter. It then spreads the result with the
 * caller's jitter.
 */
#include "mqtt/reconnect_backoff.h"

#include <algorithm>
#include <cstdint>

namespace kelp::mqtt {

std::chrono::milliseconds NextReconnectDelay(std::chrono::milliseconds previous,
                                             std::chrono::milliseconds min,
                                             std::chrono::milliseconds max) {
  if (previous.count() <= 0) return min;
  // Comparing with max / 2 before doubling keeps previous * 2 from overflowing; for example,
  // previous 40 s with max 60 s gives 60 s directly.
  const auto doubled = previous > max / 2 ? max : previous * 2;
  return std::max(min, std::min(doubled, max));
}

ReconnectBackoff::ReconnectBackoff(std::chrono::milliseconds minPause,
                                   std::chrono::milliseconds maxPause,
                                   std::chrono::milliseconds stable)
    : min(minPause), max(maxPause), stableAfter(stable) {}

void ReconnectBackoff::Connected(Clock::time_point now) { connectedAt = now; }

std::chrono::milliseconds ReconnectBackoff::Lost(Clock::time_point now, double jitter) {
  if (connectedAt && now - *connectedAt >= stableAfter) base = std::chrono::milliseconds(0);
  connectedAt.reset();
  base = NextReconnectDelay(base, min, max);
  // Up to a quarter of the pause either way, within [min, max] all the same.
  const double part = (std::clamp(jitter, 0.0, 1.0) - 0.5) / 2;
  // For example, base 8000 ms with jitter 0 gives part -0.25 and a pause of 6000 ms; jitter 1
  // gives 10000 ms.
  const auto pause = base + std::chrono::milliseconds(static_cast<std::int64_t>(
                                static_cast<double>(base.count()) * part));
  return std::clamp(pause, min, max);
}

}  // namespace kelp::mqtt
