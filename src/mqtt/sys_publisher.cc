/*
 * Publishes broker statistics as retained $SYS messages on a repeating asio timer. Start records
 * the start times, publishes once and arms the timer. Each expiry publishes and re-arms until Stop
 * sets stopped and cancels the wait. Every value is read from BrokerCore at publish time.
 */
#include "mqtt/sys_publisher.h"

#include <string_view>

#include "mqtt/broker_core.h"

namespace kelp::mqtt {

// KELP_MQTT_VERSION has to expand to a string literal, joined to the prefix by literal
// concatenation.
std::string BrokerVersion() { return "kelp-mqtt " KELP_MQTT_VERSION; }

SysPublisher::SysPublisher(asio::io_context& io, BrokerCore& c, std::chrono::milliseconds every)
    : timer(io), core(c), interval(every) {}

void SysPublisher::Start() {
  started = std::chrono::steady_clock::now();
  // The wall clock start gives the timestamp topic, and the steady clock gives uptime, which then
  // does not jump if the wall clock is changed.
  startedWall = std::chrono::system_clock::now();
  PublishAll();
  Arm();
}

void SysPublisher::Stop() {
  stopped = true;
  timer.cancel();
}

void SysPublisher::Arm() {
  timer.expires_after(interval);
  timer.async_wait([this](std::error_code ec) {
    // Cancel hands a pending wait an error code, and the stopped flag also catches a completion
    // that was already queued before Stop.
    if (ec || stopped) return;
    PublishAll();
    Arm();
  });
}

void SysPublisher::PublishAll() {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  const auto& st = core.Stats();
  const auto uptime = duration_cast<seconds>(std::chrono::steady_clock::now() - started).count();
  const auto startTime = duration_cast<seconds>(startedWall.time_since_epoch()).count();
  const std::size_t disconnected = core.SessionsDisconnected();
  // Uptime and the start timestamp are whole seconds; clients/total adds connected clients to
  // disconnected sessions.
  const std::pair<std::string_view, std::string> values[] = {
      {"version", BrokerVersion()},
      {"uptime", std::to_string(uptime)},
      {"timestamp", std::to_string(startTime)},
      {"load/bytes/received", std::to_string(st.bytesReceived)},
      {"load/bytes/sent", std::to_string(st.bytesSent)},
      {"clients/connected", std::to_string(st.clientsConnected)},
      {"clients/disconnected", std::to_string(disconnected)},
      {"clients/maximum", std::to_string(st.clientsMaximum)},
      {"clients/total", std::to_string(st.clientsConnected + disconnected)},
      {"connections/total", std::to_string(st.connectionsTotal)},
      {"messages/received", std::to_string(st.messagesReceived)},
      {"messages/sent", std::to_string(st.messagesSent)},
      {"messages/publish/dropped", std::to_string(st.publishDropped)},
      {"messages/publish/received", std::to_string(st.publishReceived)},
      {"messages/publish/sent", std::to_string(st.publishSent)},
      {"messages/retained/count", std::to_string(core.RetainedCount())},
      {"messages/inflight", std::to_string(core.InflightCount())},
      {"subscriptions/count", std::to_string(core.SubscriptionCount())},
  };
  // Every value is taken before the first is published, so they describe one moment.
  for (const auto& [topic, value] : values) {
    core.PublishRetained("$SYS/broker/" + std::string(topic), value);
  }
}

}  // namespace kelp::mqtt
