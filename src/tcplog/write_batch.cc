/*
 * Tracks one block written to several clients. The constructor wraps the bytes in one shared block
 * and marks every target pending. Start issues all the writes, and each completion records written
 * or failed and counts down. The writing thread waits on that count with a deadline. It can close
 * the laggards through ClosePending so that their writes fail, then gets the clients to drop from
 * Unfinished.
 */
#include "tcplog/write_batch.h"

#include <utility>

namespace kelp::tcplog {

WriteBatch::WriteBatch(std::vector<std::shared_ptr<TcpClient>> t, Bytes b)
    : targets(std::move(t)),
      block(std::make_shared<const Bytes>(std::move(b))),
      states(targets.size(), State::kPending),
      pending(targets.size()) {}

void WriteBatch::Start() {
  for (std::size_t i = 0; i < targets.size(); ++i) {
    targets[i]->Write(block,
                      [self = shared_from_this(), i](std::error_code ec) { self->finish(i, ec); });
  }
}

void WriteBatch::ClosePending() {
  std::vector<std::shared_ptr<TcpClient>> late;
  {
    std::lock_guard lk(mu);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (states[i] == State::kPending) late.push_back(targets[i]);
    }
  }
  for (auto& c : late) c->Close();
}

bool WriteBatch::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lk(mu);
  // The predicate guards against spurious wakeups; false means the deadline passed with writes
  // still pending.
  return done.wait_until(lk, deadline, [this] { return pending == 0; });
}

std::vector<std::shared_ptr<TcpClient>> WriteBatch::Unfinished() {
  std::lock_guard lk(mu);
  std::vector<std::shared_ptr<TcpClient>> out;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // Pending clients count as unfinished too, so a write that overran the deadline is reported
    // alongside the failed ones.
    if (states[i] != State::kWritten) out.push_back(targets[i]);
  }
  return out;
}

void WriteBatch::finish(std::size_t i, std::error_code ec) {
  std::lock_guard lk(mu);
  states[i] = ec ? State::kFailed : State::kWritten;
  if (--pending == 0) done.notify_all();
}

}  // namespace kelp::tcplog
