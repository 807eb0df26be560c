#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace kelp {

// A bounded, closable queue between threads.
//
// Capacity N > 0 buffers up to N values; a send on a full queue blocks.
// Capacity 0 is a rendezvous: a send returns only once a receiver has taken the value.
// Closing wakes every waiter: sends then fail, receives drain what is buffered and then
// report closed. The blocking operations also take a stop token: a stop request ends
// the wait as a time-out would. Thread-safe; all operations may be called from any thread.
template <typename T>
class Chan {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Chan(std::size_t capacity) : cap_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Blocks until the value is queued (capacity > 0) or taken (capacity 0).
  // Returns false, dropping the value, when the channel is or becomes closed first.
  bool send(T v) { return sendUntil(std::move(v), std::nullopt, false, {}); }
  // Like send, but also gives up (dropping the value) when `stop` is requested first.
  bool send(T v, std::stop_token stop) {
    return sendUntil(std::move(v), std::nullopt, false, stop);
  }

  // Like send, but gives up at the deadline. Returns false on time-out or close.
  bool send_until(T v, Clock::time_point deadline) {
    return sendUntil(std::move(v), deadline, false, {});
  }
  template <typename Rep, typename Period>
  bool send_for(T v, std::chrono::duration<Rep, Period> d) {
    return send_until(std::move(v), Clock::now() + d);
  }

  // Sends only if that needs no wait for space (capacity > 0) or finds a receiver
  // already waiting (capacity 0). Returns whether the value was delivered.
  bool try_send(T v) { return sendUntil(std::move(v), std::nullopt, true, {}); }

  // Blocks for a value; nullopt once the channel is closed and drained.
  std::optional<T> recv() { return recvUntil(std::nullopt, false, {}); }
  // Like recv, but also gives up when `stop` is requested first (closed() tells apart).
  std::optional<T> recv(std::stop_token stop) { return recvUntil(std::nullopt, false, stop); }

  // Takes a value if one is ready (or a rendezvous sender is waiting).
  std::optional<T> try_recv() { return recvUntil(std::nullopt, true, {}); }

  // Waits until the deadline; nullopt on time-out or when closed and drained
  // (closed() tells which).
  std::optional<T> recv_until(Clock::time_point deadline) { return recvUntil(deadline, false, {}); }
  template <typename Rep, typename Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> d) {
    return recv_until(Clock::now() + d);
  }

  // Idempotent. Buffered values stay receivable; unaccepted rendezvous sends fail.
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    notEmpty_.notify_all();
    notFull_.notify_all();
    taken_.notify_all();
  }

  bool closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lk(mu_);
    return buf_.size();
  }
  std::size_t capacity() const { return cap_; }

 private:
  struct Slot {
    std::uint64_t ticket;
    T value;
  };

  // For capacity 0 at most one value waits in buf_ for a receiver.
  std::size_t limit() const { return cap_ == 0 ? 1 : cap_; }

  bool sendUntil(T v, std::optional<Clock::time_point> deadline, bool noWait,
                 const std::stop_token& stop) {
    std::unique_lock lk(mu_);
    auto canPush = [&] {
      if (closed_) return true;
      if (cap_ == 0 && noWait) return buf_.empty() && waitingRecv_ > 0;
      return buf_.size() < limit();
    };
    if (!wait(lk, notFull_, deadline, noWait, stop, canPush) || closed_) return false;

    const std::uint64_t ticket = ++pushed_;
    buf_.push_back(Slot{ticket, std::move(v)});
    notEmpty_.notify_one();
    if (cap_ > 0) return true;

    // Rendezvous: wait for a receiver to take this very value.
    wait(lk, taken_, deadline, false, stop, [&] { return tookUpTo_ >= ticket || closed_; });
    if (tookUpTo_ >= ticket) return true;
    // Closed, timed out or stopped before hand-over: withdraw the value.
    if (!buf_.empty() && buf_.front().ticket == ticket) buf_.pop_front();
    notFull_.notify_one();
    return false;
  }

  std::optional<T> recvUntil(std::optional<Clock::time_point> deadline, bool noWait,
                             const std::stop_token& stop) {
    std::unique_lock lk(mu_);
    ++waitingRecv_;
    notFull_.notify_all();  // a rendezvous try_send may now deliver
    bool ready =
        wait(lk, notEmpty_, deadline, noWait, stop, [&] { return !buf_.empty() || closed_; });
    --waitingRecv_;
    if (!ready || buf_.empty()) return std::nullopt;
    Slot s = std::move(buf_.front());
    buf_.pop_front();
    tookUpTo_ = s.ticket;
    notFull_.notify_one();
    taken_.notify_all();
    return std::move(s.value);
  }

  template <typename Pred>
  // False on time-out or stop. A token without a stop state waits as long as it takes.
  static bool wait(std::unique_lock<std::mutex>& lk, std::condition_variable_any& cv,
                   std::optional<Clock::time_point> deadline, bool noWait,
                   const std::stop_token& stop, Pred pred) {
    if (noWait) return pred();
    if (deadline) return cv.wait_until(lk, stop, *deadline, pred);
    return cv.wait(lk, stop, pred);
  }

  const std::size_t cap_;
  mutable std::mutex mu_;
  // condition_variable_any: the only standard wait that a stop request ends.
  std::condition_variable_any notEmpty_;
  std::condition_variable_any notFull_;
  std::condition_variable_any taken_;
  std::deque<Slot> buf_;         // guarded by mu_
  bool closed_ = false;          // guarded by mu_
  std::uint64_t pushed_ = 0;     // guarded by mu_; ticket of the last queued value
  std::uint64_t tookUpTo_ = 0;   // guarded by mu_; ticket of the last taken value
  std::size_t waitingRecv_ = 0;  // guarded by mu_
};

}  // namespace kelp
