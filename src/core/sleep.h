#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

// Stop-aware waits. Every wait of a task that an owner stops (a pause, a lock held by
// the owner itself) sleeps on a condition with the task's stop token, so that a stop
// request ends it at once and nothing wakes to look.

namespace kelp {

// Waits `d`, or less when a stop is requested on `stop` meanwhile (at once if it already
// was). True when the whole time passed, false when stopped. A token without a stop
// state makes it a plain sleep. Any thread; nothing is shared between calls.
template <typename Rep, typename Period>
bool SleepFor(std::stop_token stop, std::chrono::duration<Rep, Period> d) {
  std::mutex mu;
  std::condition_variable_any cv;  // woken only by the stop request
  std::unique_lock lk(mu);
  cv.wait_for(lk, stop, d, [] { return false; });
  return !stop.stop_requested();
}

// A mutex that a task can give up waiting for when its stop is requested: for a lock
// whose holder may stop and join that very task. Meets Lockable (std::lock_guard and
// std::unique_lock work); thread-safe.
class StoppableMutex {
 public:
  void lock() {
    std::unique_lock lk(mu);
    freed.wait(lk, [this] { return !held; });
    held = true;
  }
  // Takes the lock; false, without it, when a stop is requested on `stop` first.
  bool lock(std::stop_token stop) {
    std::unique_lock lk(mu);
    if (!freed.wait(lk, stop, [this] { return !held; })) return false;
    held = true;
    return true;
  }
  bool try_lock() {
    std::lock_guard lk(mu);
    if (held) return false;
    held = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard lk(mu);
      held = false;
    }
    // All: a waiter that is being stopped may take the notification and leave.
    freed.notify_all();
  }

 private:
  std::mutex mu;
  std::condition_variable_any freed;
  bool held = false;  // guarded by mu
};

}  // namespace kelp
