#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace kelp::tcplog
