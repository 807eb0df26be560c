/*
 * Implements the two Faults queries that read or consume the shared configuration under its lock.
 */
#include "faults.h"

namespace kelp::ampsim {

std::optional<std::int64_t> Faults::ForcedRc(int group, int id) const {
  std::lock_guard lk(mu);
  if (cfg.rc == 0) return std::nullopt;
  if (cfg.rcGroup && *cfg.rcGroup != group) return std::nullopt;
  if (cfg.rcId && *cfg.rcId != id) return std::nullopt;
  return cfg.rc;
}

bool Faults::VanishNow() {
  std::lock_guard lk(mu);
  if (!cfg.vanishAfter) return false;
  // The count goes down once per request; at zero the device vanishes once and the fault is
  // cleared.
  if (*cfg.vanishAfter > 0) {
    --*cfg.vanishAfter;
    return false;
  }
  cfg.vanishAfter.reset();
  return true;
}

}  // namespace kelp::ampsim
