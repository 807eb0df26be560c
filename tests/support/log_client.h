#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "core/bytes.h"
#include "core/result.h"

namespace kelp::tcplog {

// A blocking TCP client of the log server, for tests and benchmarks: connects to the
// loopback address, reads with deadlines, sends text. One object per thread; not
// thread-safe. Closes its socket when destroyed.
class LogClient {
 public:
  // rcvBuf > 0 sets SO_RCVBUF before connecting (a small one makes a client that stops
  // reading stall the server soon).
  static Result<LogClient> Connect(std::uint16_t port, int rcvBuf = 0);

  LogClient(LogClient&& o) noexcept;
  LogClient& operator=(LogClient&& o) noexcept;
  ~LogClient();

  // The local end as the server prints it ("127.0.0.1:port").
  const std::string& Addr() const { return addr; }
  // The socket, for callers that wait on many clients at once.
  int Fd() const { return fd; }
  // Reads until `n` bytes arrived; fails on end of stream, error or deadline.
  Result<Bytes> ReadExactly(std::size_t n, std::chrono::milliseconds timeout);
  // Reads whatever arrives within `timeout` (empty when nothing did); fails on error.
  Result<Bytes> ReadSome(std::chrono::milliseconds timeout);
  // True when the server closed the connection within `timeout`.
  bool WaitClosed(std::chrono::milliseconds timeout);
  Result<void> Send(std::string_view text);
  void Close();

 private:
  LogClient(int fd, std::string addr);

  int fd = -1;
  std::string addr;
};

// Reads everything one client receives on a thread of its own, so the client never
// holds up the server, until Finish. Owns the client and the thread.
class LogDrain {
 public:
  // keepBytes false only counts them (many clients, long runs).
  explicit LogDrain(LogClient c, bool keepBytes = true);
  ~LogDrain();  // Finish(0)
  LogDrain(const LogDrain&) = delete;
  LogDrain& operator=(const LogDrain&) = delete;

  const std::string& Addr() const { return client.Addr(); }
  // Bytes received so far.
  std::size_t Received() const { return count; }
  // Stops once `total` bytes arrived, the stream failed or nothing came for `idle`;
  // returns everything received. Idempotent (later calls return the same bytes).
  Bytes Finish(std::size_t total, std::chrono::milliseconds idle = std::chrono::seconds(5));

 private:
  void run();

  LogClient client;
  std::atomic<bool> finishing{false};
  std::atomic<std::size_t> expected{0};
  std::atomic<std::chrono::milliseconds::rep> idleMs{5000};
  std::atomic<std::size_t> count{0};
  const bool keep;
  Bytes received;  // the reading thread's until Finish joins it
  std::jthread thread;
};

}  // namespace kelp::tcplog
