#include "app/config.h"

#include <cstdlib>

namespace kelp::app {
namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : fallback;
}

// A switch is on when its variable is "1".
bool EnvOn(const char* name) { return EnvOr(name, "") == "1"; }

}  // namespace

Config loadConfig() {
  Config cfg;
  cfg.logLevel = EnvOr("KELP_AMP_LOG_LEVEL", "info");
  cfg.grpcPort = EnvOr("KELP_AMP_GRPC_PORT", "5001");
  cfg.keepLink = EnvOn("KELP_AMP_KEEP_LINK");
  cfg.mqttState = EnvOn("KELP_AMP_MQTT_STATE");
  cfg.haDiscovery = EnvOn("KELP_AMP_HA_DISCOVERY");
  cfg.name = EnvOr("KELP_AMP_NAME", "");
  return cfg;
}

}  // namespace kelp::app
