/*
 * A single-slot mailbox guarded by mu: posts fill the slot and signal cv, Wait empties it, and
 * Close refuses further posts.
 */
#include "nmp/listener.h"

namespace kelp::nmp {

bool Listener::PostRsp(NmpRsp r) {
  std::lock_guard lk(mu);
  if (closed || rsp) return false;
  rsp = std::move(r);
  cv.notify_all();
  return true;
}

bool Listener::PostErr(Error e) {
  std::lock_guard lk(mu);
  if (closed || err) return false;
  err = std::move(e);
  cv.notify_all();
  return true;
}

Listener::Outcome Listener::Wait(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lk(mu);
  cv.wait_until(lk, deadline, [&] { return rsp || err || closed; });
  // A response wins over an error when both are queued, and taking either clears its slot for a
  // later post. Items queued before Close are still returned.
  if (rsp) {
    Outcome out = std::move(*rsp);
    rsp.reset();
    return out;
  }
  if (err) {
    Outcome out = std::move(*err);
    err.reset();
    return out;
  }
  if (closed) return Error("NMP listener closed");
  return TimedOut{};
}

void Listener::Close() {
  std::lock_guard lk(mu);
  closed = true;
  cv.notify_all();
}

}  // namespace kelp::nmp
