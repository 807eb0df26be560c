#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/result.h"
#include "tcplog/client_manager.h"
#include "tcplog/tcp_log_cfg.h"

namespace kelp::tcplog {

// The log server's listener: accepts clients on the addresses of the listen scope
// (KELP_AMP_LISTEN), registers them with its client manager and starts a reader for each. One I/O
// thread of its own runs the acceptor and every client connection. Owned by the TCP session that
// started it; thread-safe; Stop is idempotent and the destructor calls it.
class TcpListener {
 public:
  // Binds cfg.port (platform/listen_address.h) and starts accepting. On failure prints
  // "Listen err: " with the error and returns "Listen err: <error> ".
  static Result<std::unique_ptr<TcpListener>> Listen(const TcpLogCfg& cfg);

  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  // Closes the listener and every client connection and joins the I/O thread.
  void Stop();
  // The manager of the clients this listener accepts.
  const std::shared_ptr<ClientManager>& Manager() const { return clm; }
  // The bound port (the chosen one when cfg.port was 0).
  std::uint16_t Port() const { return port; }

 private:
  explicit TcpListener(const TcpLogCfg& cfg);
  std::error_code bind(std::uint16_t wanted);
  void accept(asio::ip::tcp::acceptor& acceptor);  // I/O thread

  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  // One per listening address (KELP_AMP_LISTEN); filled before the I/O thread starts,
  // never resized afterwards.
  std::vector<asio::ip::tcp::acceptor> acceptors;
  const std::shared_ptr<ClientManager> clm;
  std::uint16_t port = 0;  // written before the I/O thread starts
  std::mutex mu;
  bool stopped = false;  // guarded by mu
  std::jthread thread;
};

}  // namespace kelp::tcplog
