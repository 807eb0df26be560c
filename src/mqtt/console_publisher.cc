/*
 * Builds and connects the console-log MQTT client and formats each line with a local timestamp.
 * MqttLoad records whether createMqttClient succeeded in the atomic valid flag, with release
 * ordering, and only then logs the banner. MqttLog reads that flag with acquire ordering before it
 * touches the client, so a failed start-up turns logging into a silent no-op.
 */
#include "mqtt/console_publisher.h"

#include <fmt/format.h>

#include "core/console.h"
#include "mqtt/mqtt_client.h"
#include "platform/clock.h"

namespace kelp::mqtt {

std::string LogPayload(std::chrono::system_clock::time_point when, std::string_view text) {
  const platform::CivilTime t = platform::LocalTime(when);
  // Milliseconds come from truncating the nanosecond field: 7,999,999 ns gives 7, printed as 007.
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}: {}", t.year, t.month, t.day,
                     t.hour, t.minute, t.second, t.nanos / 1'000'000, text);
}

ConsolePublisher::ConsolePublisher(PublisherSettings s) : settings(std::move(s)) {}

ConsolePublisher::~ConsolePublisher() = default;

Result<void> ConsolePublisher::createMqttClient() {
  // The lambda folds the address-parse error and the connect error into one Result, so a single
  // branch below prints and returns either one.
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
                           .maxQueuedBytes = settings.maxQueuedBytes,
                           .lookUp = SystemLookUp});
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
  // The flag is stored only after client was assigned, which is what lets other threads that see
  // true use the client.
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
