#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/listen_scope.h"

namespace kelp::app {

// The process configuration, read once from the environment at start-up.
struct Config {
  std::string logLevel;  // KELP_AMP_LOG_LEVEL, default "info"
  std::string grpcPort;  // KELP_AMP_GRPC_PORT, default "5001"
  std::string listen;    // KELP_AMP_LISTEN, default "" (every address)

  // Access control, all off (empty) by default. File names, read once at start-up.
  std::string tokenFile;         // KELP_AMP_TOKEN_FILE: gRPC calls need this token
  std::string tlsCert;           // KELP_AMP_TLS_CERT: PEM certificate of the gRPC port
  std::string tlsKey;            // KELP_AMP_TLS_KEY: its PEM private key
  std::string mqttPasswordFile;  // KELP_AMP_MQTT_PASSWORD_FILE: broker users (mosquitto_passwd)
  std::string mqttAclFile;       // KELP_AMP_MQTT_ACL_FILE: broker topic rights (mosquitto's)

  // Live state.
  bool keepLink = false;     // KELP_AMP_KEEP_LINK=1: the server keeps the link open itself
  bool mqttState = false;    // KELP_AMP_MQTT_STATE=1: retained state on the MQTT broker
  bool haDiscovery = false;  // KELP_AMP_HA_DISCOVERY=1: Home Assistant discovery there too
  std::string name;          // KELP_AMP_NAME: the name in those topics (default: host name)
};

// Unset and empty variables both take their defaults.
Config loadConfig();

// The settings file: lines KEY=VALUE with the environment variables' names, blank lines
// and lines starting with "#" skipped. Blanks around keys and values, a UTF-8 byte-order
// mark, "\r" line ends and a pair of double quotes around a value are tolerated.
struct Setting {
  std::string key;
  std::string value;
};
struct SettingsText {
  std::vector<Setting> settings;      // in file order
  std::vector<std::string> problems;  // one line per line that was ignored
};
SettingsText ParseSettings(std::string_view text, std::string_view fileName);

// The variables a settings file may set.
const std::vector<std::string_view>& KnownSettings();

// Applies `parsed` to the environment: a known setting supplies its value where the
// variable is unset or empty (the environment wins). `getenv`/`setenv` are the
// environment's accessors. Returns the lines to print: the parse problems and one per
// unknown key.
std::vector<std::string> ApplySettings(
    const SettingsText& parsed, std::string_view fileName,
    const std::function<std::optional<std::string>(const std::string&)>& getenv,
    const std::function<void(const std::string&, const std::string&)>& setenv);

// Reads the system's settings file (if the system has one and it exists) into the
// process environment as ApplySettings does, and returns the lines to print (an
// unreadable file is one such line). Call at start-up before any thread starts.
std::vector<std::string> ApplySettingsFile();

// The listen scope of KELP_AMP_LISTEN, or the error line that ends start-up.
Result<platform::ListenScope> listenScope(const Config& cfg);

}  // namespace kelp::app
