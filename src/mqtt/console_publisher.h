#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelp::mqtt {

class MqttClient;

inline constexpr std::string_view kLogTopic = "mcu/log";
inline constexpr std::string_view kConsoleBanner =
    "============MCU Console Log =====================";

// How the console-log client reaches the broker. The defaults are the process's.
struct PublisherSettings {
  std::string serverUri = "tcp://localhost:1883";
  std::string clientId = "kelp-amp-console-log";  // the same on every run
  std::chrono::seconds keepAlive{30};
  std::chrono::milliseconds pingTimeout{10'000};
  std::chrono::milliseconds connectTimeout{30'000};      // also bounds the TCP dial
  std::chrono::milliseconds minReconnectDelay{1'000};    // first pause of the back-off
  std::chrono::milliseconds maxReconnectDelay{600'000};  // cap of the reconnect back-off
  std::size_t maxQueuedBytes = 1 << 20;                  // unsent lines beyond this drop
};

// The payload of one console-log line: the local time as YYYY-MM-DD hh:mm:ss.mmm, a
// colon, a blank and the text.
std::string LogPayload(std::chrono::system_clock::time_point when, std::string_view text);

// The console-log publisher: an MQTT client (clean session, automatic reconnect,
// MQTT 3.1.1 falling back to 3.1) that publishes log lines on "mcu/log" at QoS 0
// without retain. Owned by the amplifier link, which sets it up once at start-up
// (createMqttClient, MqttLoad) before other threads call MqttLog; MqttLog is then
// safe from any thread.
class ConsolePublisher {
 public:
  explicit ConsolePublisher(PublisherSettings settings = {});
  ~ConsolePublisher();  // disconnects and stops the client's thread
  ConsolePublisher(const ConsolePublisher&) = delete;
  ConsolePublisher& operator=(const ConsolePublisher&) = delete;

  // Builds the client and connects, waiting for the outcome (at most the connect
  // time-out per attempt). On failure prints "token error ", the error text and "\r\n",
  // keeps no client and returns the error.
  Result<void> createMqttClient();
  // createMqttClient; the client is valid exactly when it connected. Then logs the
  // banner. Always succeeds.
  Result<void> MqttLoad();
  // Publishes one line if the client is valid. Never waits; failures are ignored.
  void MqttLog(std::string_view text) const;
  bool MqttValid() const { return valid.load(std::memory_order_acquire); }

 private:
  const PublisherSettings settings;
  std::unique_ptr<MqttClient> client;  // written before `valid` turns true
  std::atomic<bool> valid{false};
};

}  // namespace kelp::mqtt
