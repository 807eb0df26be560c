#pragma once

#include <string>

namespace kelp::app {

// The process configuration, read once from the environment at start-up.
struct Config {
  std::string logLevel;  // KELP_AMP_LOG_LEVEL, default "info"
  std::string grpcPort;  // KELP_AMP_GRPC_PORT, default "5001"

  // Access control, all off (empty) by default. File names, read once at start-up.
  std::string tokenFile;         // KELP_AMP_TOKEN_FILE: gRPC calls need this token
  std::string tlsCert;           // KELP_AMP_TLS_CERT: PEM certificate of the gRPC port
  std::string tlsKey;            // KELP_AMP_TLS_KEY: its PEM private key
  std::string mqttPasswordFile;  // KELP_AMP_MQTT_PASSWORD_FILE: broker users (mosquitto_passwd)
  std::string mqttAclFile;       // KELP_AMP_MQTT_ACL_FILE: broker topic rights (mosquitto's)
};

// Unset and empty variables both take their defaults.
Config loadConfig();

}  // namespace kelp::app
