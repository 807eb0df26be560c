#pragma once

#include <mqtt/async_client.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace kelp::mqtt::testing {

inline constexpr auto kWait = std::chrono::seconds(10);

// The server URI of a broker listening on the loopback interface.
inline std::string LoopbackUri(std::uint16_t port) {
  return "tcp://127.0.0.1:" + std::to_string(port);
}

// A Paho C++ client for broker tests: connects, subscribes and publishes, waiting for
// each to complete, and hands received messages out one by one with a deadline.
// Test-only; used from the test's thread.
class PahoTestClient {
 public:
  PahoTestClient(const std::string& uri, const std::string& clientId) : client(uri, clientId) {
    client.start_consuming();
  }
  ~PahoTestClient() {
    try {
      if (client.is_connected()) client.disconnect()->wait_for(kWait);
    } catch (const ::mqtt::exception&) {
    }
  }

  // Connects; returns the session-present flag.
  bool Connect(::mqtt::connect_options opts = ::mqtt::connect_options_builder().finalize()) {
    auto tok = client.connect(opts);
    tok->wait_for(kWait);
    return tok->get_connect_response().is_session_present();
  }
  void Subscribe(const std::string& filter, int qos) {
    client.subscribe(filter, qos)->wait_for(kWait);
  }
  void Unsubscribe(const std::string& filter) { client.unsubscribe(filter)->wait_for(kWait); }
  void Publish(const std::string& topic, const std::string& payload, int qos, bool retain = false) {
    client.publish(topic, payload.data(), payload.size(), qos, retain)->wait_for(kWait);
  }
  void Disconnect() { client.disconnect()->wait_for(kWait); }
  // The next message, or null after `timeout`.
  ::mqtt::const_message_ptr Next(std::chrono::milliseconds timeout = kWait) {
    return client.try_consume_message_for(timeout);
  }

  ::mqtt::async_client client;
};

}  // namespace kelp::mqtt::testing
