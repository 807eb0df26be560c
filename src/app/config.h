#pragma once

#include <string>

namespace kelp::app {

// The process configuration, read once from the environment at start-up.
struct Config {
  std::string logLevel;  // KELP_AMP_LOG_LEVEL, default "info"
  std::string grpcPort;  // KELP_AMP_GRPC_PORT, default "5001"

  // Live state.
  bool keepLink = false;  // KELP_AMP_KEEP_LINK=1: the server keeps the link open itself
};

// Unset and empty variables both take their defaults.
Config loadConfig();

}  // namespace kelp::app
