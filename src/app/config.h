#pragma once

#include <string>

namespace kelp::app {

// The process configuration, read once from the environment at start-up.
struct Config {
  std::string logLevel;  // KELP_AMP_LOG_LEVEL, default "info"
  std::string grpcPort;  // KELP_AMP_GRPC_PORT, default "5001"

  // Live state.
  bool keepLink = false;     // KELP_AMP_KEEP_LINK=1: the server keeps the link open itself
  bool mqttState = false;    // KELP_AMP_MQTT_STATE=1: retained state on the MQTT broker
  bool haDiscovery = false;  // KELP_AMP_HA_DISCOVERY=1: Home Assistant discovery there too
  std::string name;          // KELP_AMP_NAME: the name in those topics (default: host name)
};

// Unset and empty variables both take their defaults.
Config loadConfig();

}  // namespace kelp::app
