#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <string>

namespace kelp::mqtt {

class BrokerCore;

// The version text the broker publishes on $SYS/broker/version.
std::string BrokerVersion();

// Publishes the broker's status as retained messages under "$SYS/broker/" when
// serving starts and then every `interval`. Owned by Broker; used on the broker's
// I/O thread only.
class SysPublisher {
 public:
  SysPublisher(asio::io_context& io, BrokerCore& core, std::chrono::milliseconds interval);

  void Start();
  void Stop();

 private:
  void PublishAll();
  void Arm();

  asio::steady_timer timer;
  BrokerCore& core;
  const std::chrono::milliseconds interval;
  std::chrono::steady_clock::time_point started;
  std::chrono::system_clock::time_point startedWall;
  bool stopped = false;
};

}  // namespace kelp::mqtt
