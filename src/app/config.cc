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
  return {EnvOr("KELP_AMP_LOG_LEVEL", "info"), EnvOr("KELP_AMP_GRPC_PORT", "5001")};
}

}  // namespace kelp::app
