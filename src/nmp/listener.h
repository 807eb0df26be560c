#pragma once

// The waiting point of one outstanding request: holds at most one response (or error)
// until the exchange takes it. Posting never blocks; a surplus response is dropped.
// Shared by the dispatcher (which posts) and the exchange (which waits). Thread-safe.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <variant>

#include "core/error.h"
#include "nmp/nmp_msgs.h"

namespace kelp::nmp {

class Listener {
 public:
  struct TimedOut {};
  using Outcome = std::variant<NmpRsp, Error, TimedOut>;

  // Queues the response; false (and dropped) when one is already waiting or the
  // listener is closed.
  bool PostRsp(NmpRsp rsp);
  // The same for an error.
  bool PostErr(Error err);

  // The first of: a response, an error, the deadline. A closed listener without
  // anything queued yields the error "NMP listener closed".
  Outcome Wait(std::chrono::steady_clock::time_point deadline);

  // Refuses further posts and wakes a waiter. Idempotent.
  void Close();

 private:
  std::mutex mu;
  std::condition_variable cv;
  std::optional<NmpRsp> rsp;  // guarded by mu
  std::optional<Error> err;   // guarded by mu
  bool closed = false;        // guarded by mu
};

}  // namespace kelp::nmp
