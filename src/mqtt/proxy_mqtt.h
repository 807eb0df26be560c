#pragma once

#include <memory>

#include "log/service_logger.h"
#include "mqtt/broker.h"
#include "mqtt/broker_settings.h"

namespace kelp::mqtt {

// Starts the process's MQTT broker (port 1883 unless `settings` say otherwise) and
// returns it serving in its own thread. When the port cannot be bound, logs
// "Failed to listen on port MQTT" at error level and serves without a listener; when
// serving cannot start, logs "MQTT Serve Error <error>". Then logs "MQTT Serve Start " at
// info level with the listener's address (":1883"), or "(no listener)". The caller
// keeps the broker for the life of the process.
std::unique_ptr<Broker> proxyMQTT(const log::Logger& logger, BrokerSettings settings = {});

}  // namespace kelp::mqtt
