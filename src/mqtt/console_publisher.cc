#include "mqtt/console_publisher.h"

#include <ctime>

#include <fmt/format.h>
#include <mqtt/async_client.h>

#include "core/console.h"

namespace kelp::mqtt {
namespace {

constexpr auto kDisconnectWait = std::chrono::seconds(2);

}  // namespace

std::string LogPayload(std::chrono::system_clock::time_point when, std::string_view text) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&secs, &local);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      when - std::chrono::system_clock::from_time_t(secs))
                      .count();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}: {}", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     ms, text);
}

ConsolePublisher::ConsolePublisher(PublisherSettings s) : settings(std::move(s)) {}

ConsolePublisher::~ConsolePublisher() {
  if (!client) return;
  try {
    if (client->is_connected()) client->disconnect()->wait_for(kDisconnectWait);
  } catch (const ::mqtt::exception&) {
    // Already gone: nothing to tidy up.
  }
}

Result<void> ConsolePublisher::createMqttClient() {
  try {
    // No persistence store: QoS 0 lines are not worth keeping across restarts.
    auto c = std::make_unique<::mqtt::async_client>(settings.serverUri, settings.clientId);
    auto opts = ::mqtt::connect_options_builder()
                    .clean_session(true)
                    .keep_alive_interval(settings.keepAlive)
                    .connect_timeout(settings.connectTimeout)
                    .automatic_reconnect(std::chrono::seconds(1), settings.maxReconnectDelay)
                    .mqtt_version(MQTTVERSION_DEFAULT)  // 3.1.1, then 3.1 if refused
                    .finalize();
    c->connect(opts)->wait();
    client = std::move(c);
    return Ok();
  } catch (const ::mqtt::exception& e) {
    console::Printf("token error {}\r\n", e.what());
    return Error(e.what());
  }
}

Result<void> ConsolePublisher::MqttLoad() {
  const bool ok = createMqttClient().has_value();
  valid.store(ok, std::memory_order_release);
  MqttLog(kConsoleBanner);
  return Ok();
}

void ConsolePublisher::MqttLog(std::string_view text) const {
  if (!MqttValid()) return;
  const std::string payload = LogPayload(std::chrono::system_clock::now(), text);
  try {
    client->publish(std::string(kLogTopic), payload.data(), payload.size(), 0, false);
  } catch (const ::mqtt::exception&) {
    // Disconnected (the client is reconnecting): a QoS 0 line may be lost.
  }
}

}  // namespace kelp::mqtt
