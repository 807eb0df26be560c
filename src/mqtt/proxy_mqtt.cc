/*
 * Starts the process broker, logs whether it got a listener and whether serving began, and returns
 * the broker even when either step failed.
 */
#include "mqtt/proxy_mqtt.h"

#include <string>

namespace kelp::mqtt {

std::unique_ptr<Broker> proxyMQTT(const log::Logger& logger, BrokerSettings settings) {
  auto broker = std::make_unique<Broker>(settings);
  // A failed listen is only logged; Serve still runs, without a listener.
  const bool listening = broker->Listen().has_value();
  if (!listening) logger.Error("Failed to listen on port MQTT");
  if (auto served = broker->Serve(); !served) {
    logger.Error("MQTT Serve Error " + served.error().Message());
    // The start line follows in any case, carrying the serving error.
    logger.Error("MQTT Serve Start " + served.error().Message());
    return broker;
  }
  logger.Info("MQTT Serve Start " +
              (listening ? settings.host + ":" + std::to_string(broker->Port()) : "(no listener)"));
  return broker;
}

}  // namespace kelp::mqtt
