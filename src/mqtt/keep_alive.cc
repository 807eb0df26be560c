#include <vector>

#include "mqtt/broker_core.h"
#include "mqtt/connection.h"

namespace kelp::mqtt {

void BrokerCore::CheckDeadlinesBy(std::chrono::steady_clock::time_point t) {
  if (deadlineCheck && *deadlineCheck <= t) return;
  deadlineCheck = t;
  deadlineTimer.expires_at(t);  // an earlier wait ends as aborted
  deadlineTimer.async_wait([this](std::error_code ec) {
    if (!ec) CheckDeadlines();
  });
}

// Deadlines only move later while the timer sleeps (input pushes the keep-alive one
// back), so the earliest one found here is the next time to look.
void BrokerCore::CheckDeadlines() {
  deadlineCheck.reset();
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> next;
  std::vector<std::shared_ptr<Connection>> missed;  // closing changes `connections`
  for (const auto& c : connections) {
    const auto d = c->Deadline();
    if (!d) continue;
    if (*d <= now) {
      missed.push_back(c);
    } else if (!next || *d < *next) {
      next = d;
    }
  }
  for (const auto& c : missed) c->DeadlineMissed();
  if (next) CheckDeadlinesBy(*next);
}

}  // namespace kelp::mqtt
