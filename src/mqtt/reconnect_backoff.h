#pragma once

#include <chrono>
#include <optional>

namespace kelp::mqtt {

// The pause before the next reconnect attempt: twice `previous`, kept within
// [`min`, `max`]. A `previous` of zero gives `min`.
std::chrono::milliseconds NextReconnectDelay(std::chrono::milliseconds previous,
                                             std::chrono::milliseconds min,
                                             std::chrono::milliseconds max);

// When a client dials again after losing its broker. The pause doubles from `min` up to
// `max` with every loss and starts again from `min` only once a connection has stayed up
// for `stableAfter`: a connection the broker ends soon after accepting it (another client
// taking the same identifier, say) counts as one more failed attempt. A random part of up
// to a quarter of the pause is added or taken away (the pause staying within [min, max]),
// so that clients that lost the broker together do not all come back at the same moment.
class ReconnectBackoff {
 public:
  using Clock = std::chrono::steady_clock;

  ReconnectBackoff(std::chrono::milliseconds min, std::chrono::milliseconds max,
                   std::chrono::milliseconds stableAfter);

  // A connection was accepted at `now`.
  void Connected(Clock::time_point now);
  // The connection, or the attempt to make one, failed at `now`: the pause before the
  // next attempt. `jitter`, in [0, 1), picks the random part: 0.5 adds nothing.
  std::chrono::milliseconds Lost(Clock::time_point now, double jitter);

 private:
  const std::chrono::milliseconds min, max, stableAfter;
  std::chrono::milliseconds base{0};  // the last pause without its random part
  std::optional<Clock::time_point> connectedAt;
};

}  // namespace kelp::mqtt
