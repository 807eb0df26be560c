#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace kelp::ampsim {

// How the simulated amplifier misbehaves. All fields off means a healthy device.
struct FaultConfig {
  bool silent = false;         // read and log requests, answer nothing
  int slowMs = 0;              // delay before every answer
  std::int64_t rc = 0;         // result code put into every answer (0: the real result)
  std::optional<int> rcGroup;  // limit rc to this command group...
  std::optional<int> rcId;     // ...and this command id
  bool corruptCrc = false;     // answers carry a wrong CRC
  bool garbage = false;        // a line of noise precedes every answer
  int noise = 0;               // this many noise lines and corrupt-CRC packets precede every answer
  bool duplicate = false;      // every answer is sent twice
  int splitBytes = 0;          // output written in pieces of this many bytes (0: whole lines)
  std::optional<int> vanishAfter;  // serve this many more requests; the next finds the port gone
  bool stuckSession = false;       // image session writes are acknowledged but change nothing
};

// The current fault configuration, shared by the request loop and the control channel.
// Thread-safe: every access copies under one lock.
class Faults {
 public:
  explicit Faults(FaultConfig initial = {}) : cfg(initial) {}

  FaultConfig Get() const {
    std::lock_guard lk(mu);
    return cfg;
  }

  template <typename Fn>
  void Update(Fn&& change) {
    std::lock_guard lk(mu);
    change(cfg);
  }

  // The result code to force into an answer to (group, id), or nullopt for none.
  std::optional<std::int64_t> ForcedRc(int group, int id) const;

  // Called for each received request. True when vanishAfter requests have been served
  // before this one: the device vanishes instead of answering it.
  bool VanishNow();

 private:
  mutable std::mutex mu;
  FaultConfig cfg;  // guarded by mu
};

}  // namespace kelp::ampsim
