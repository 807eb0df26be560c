#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/bytes.h"
#include "tcplog/tcp_client.h"

namespace kelp::tcplog {

// One block on its way to several clients at once. Made by ClientManager::WriteToTcpAll
// and shared with the write handlers: Start and ClosePending run on the I/O thread,
// WaitUntil and Unfinished on the writing thread. Thread-safe.
class WriteBatch : public std::enable_shared_from_this<WriteBatch> {
 public:
  WriteBatch(std::vector<std::shared_ptr<TcpClient>> targets, Bytes block);

  // Starts every write (I/O thread).
  void Start();
  // Closes the clients whose write has not completed; their writes then fail (I/O thread).
  void ClosePending();
  // Waits until every write has completed or failed, or the deadline passed; true when
  // none is pending any more.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  // The clients whose write failed or is still pending.
  std::vector<std::shared_ptr<TcpClient>> Unfinished();

 private:
  enum class State { kPending, kWritten, kFailed };
  void finish(std::size_t i, std::error_code ec);

  const std::vector<std::shared_ptr<TcpClient>> targets;
  const std::shared_ptr<const Bytes> block;
  std::mutex mu;
  std::condition_variable done;
  std::vector<State> states;  // guarded by mu; one per target
  std::size_t pending;        // guarded by mu
};

}  // namespace kelp::tcplog
