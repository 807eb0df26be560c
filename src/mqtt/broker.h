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
#include "mqtt/broker_settings.h"

namespace kelp::mqtt {

class BrokerCore;
class SysPublisher;

// An MQTT 3.1.1 broker (3.1 clients accepted) with allow-all access, QoS 0 to 2,
// retained and will messages, keep-alive, and clean or persistent in-memory sessions.
// One I/O thread, owned here, runs every connection and all protocol state, so the
// protocol code takes no locks. Listen, Serve, Stop and Port may be called from any
// thread; Stop is idempotent and the destructor calls it.
class Broker {
 public:
  explicit Broker(BrokerSettings settings = {});
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Binds the listener now (see platform/listen_address.h), so a port in use fails here.
  Result<void> Listen();
  // Starts the I/O thread: accepting (if Listen succeeded), delivering, and the
  // $SYS/broker/ status topics. Returns at once. A broker without a listener still
  // serves, to nobody.
  Result<void> Serve();
  // Closes the listener and every connection (no wills) and joins the I/O thread.
  void Stop();
  // The bound port (the ephemeral one when settings.port was 0); 0 before Listen.
  std::uint16_t Port() const;

 private:
  void Accept(asio::ip::tcp::acceptor& acceptor);  // I/O thread
  void CloseAcceptors();

  const BrokerSettings settings;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<BrokerCore> core;
  std::unique_ptr<SysPublisher> sys;
  // One per listening address (KELP_AMP_LISTEN); filled by Listen before the I/O thread
  // starts, never resized afterwards.
  std::vector<asio::ip::tcp::acceptor> acceptors;
  std::uint16_t boundPort = 0;  // written by Listen before the I/O thread starts
  std::mutex mu;
  bool serving = false;  // guarded by mu
  bool stopped = false;  // guarded by mu
  std::jthread thread;
};

}  // namespace kelp::mqtt
