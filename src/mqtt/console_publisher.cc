#include "mqtt/console_publisher.h"

#include <fmt/format.h>

#include <ctime>

#include "core/console.h"
#include "mqtt/mqtt_client.h"

namespace kelp::mqtt {

std::string LogPayload(std::chrono::system_clock::time_point when, std::string_view text) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&secs, &local);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      when - std::chrono::system_clock::from_time_t(secs))
                      .count();
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}: {}", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms,
                     text);
}

ConsolePublisher::ConsolePublisher(PublisherSettings s) : settings(std::move(s)) {}

ConsolePublisher::~ConsolePublisher() = default;

Result<void> ConsolePublisher::createMqttClient() {
  auto made = [this]() -> Result<std::unique_ptr<MqttClient>> {
    auto address = ParseServerUri(settings.serverUri);
    if (!address) return address.error();
    auto c = std::make_unique<MqttClient>(
        MqttClientSettings{.host = address->host,
                           .port = address->port,
                           .clientId = settings.clientId,
                           .keepAlive = settings.keepAlive,
                           .pingTimeout = settings.pingTimeout,
                           .connectTimeout = settings.connectTimeout,
                           .minReconnectDelay = settings.minReconnectDelay,
                           .maxReconnectDelay = settings.maxReconnectDelay,
                           .maxQueuedBytes = settings.maxQueuedBytes});
    if (auto r = c->Connect(); !r) return r.error();
    return c;
  }();
  if (!made) {
    console::Printf("token error {}\r\n", made.error().Message());
    return made.error();
  }
  client = std::move(*made);
  return Ok();
}

Result<void> ConsolePublisher::MqttLoad() {
  const bool ok = createMqttClient().has_value();
  valid.store(ok, std::memory_order_release);
  MqttLog(kConsoleBanner);
  return Ok();
}

void ConsolePublisher::MqttLog(std::string_view text) const {
  if (!MqttValid()) return;
  // Dropped by the client while it reconnects: a QoS 0 line may be lost.
  client->Publish(kLogTopic, LogPayload(std::chrono::system_clock::now(), text));
}

}  // namespace kelp::mqtt
