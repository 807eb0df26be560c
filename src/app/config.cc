#include "app/config.h"

#include <cstdlib>

namespace kelp::app {
namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : fallback;
}

}  // namespace

Config loadConfig() {
  Config c;
  c.logLevel = EnvOr("KELP_AMP_LOG_LEVEL", "info");
  c.grpcPort = EnvOr("KELP_AMP_GRPC_PORT", "5001");
  c.tokenFile = EnvOr("KELP_AMP_TOKEN_FILE", "");
  c.tlsCert = EnvOr("KELP_AMP_TLS_CERT", "");
  c.tlsKey = EnvOr("KELP_AMP_TLS_KEY", "");
  c.mqttPasswordFile = EnvOr("KELP_AMP_MQTT_PASSWORD_FILE", "");
  c.mqttAclFile = EnvOr("KELP_AMP_MQTT_ACL_FILE", "");
  return c;
}

}  // namespace kelp::app
