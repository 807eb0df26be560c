/*
 * Reads the program's settings from the environment, plus an optional settings file that fills in
 * variables the environment leaves unset. ApplySettingsFile finds the file, reads it with a size
 * cap and parses it into key/value pairs and problem lines. It then sets only known, currently
 * empty variables and returns messages for the caller. loadConfig reads the environment once into
 * a Config, so it must run after ApplySettingsFile for file values to count.
 */
#include "app/config.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdlib>

#include "platform/environment.h"
#include "platform/file_read.h"
#include "platform/port_list.h"
#include "platform/process_end.h"
#include "platform/service.h"

namespace kelp::app {
namespace {

// A settings file is a few lines; anything this large is not one.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// Unset and empty both give the fallback, so an empty KELP_AMP_GRPC_PORT still yields "5001".
std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : fallback;
}

// Strips spaces and tabs at both ends and carriage returns at the end, so lines from CRLF files
// lose their '\r'.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// A switch is on when its variable is "1".
bool EnvOn(const char* name) { return EnvOr(name, "") == "1"; }

}  // namespace

// Reads each variable once. Switches are on only for exactly "1", so "true" or "yes" leave them
// off.
Config loadConfig() {
  Config c;
  c.logLevel = EnvOr("KELP_AMP_LOG_LEVEL", "info");
  c.grpcPort = EnvOr("KELP_AMP_GRPC_PORT", "5001");
  c.listen = EnvOr(platform::kListenEnv, "");
  c.tokenFile = EnvOr("KELP_AMP_TOKEN_FILE", "");
  c.tlsCert = EnvOr("KELP_AMP_TLS_CERT", "");
  c.tlsKey = EnvOr("KELP_AMP_TLS_KEY", "");
  c.mqttPasswordFile = EnvOr("KELP_AMP_MQTT_PASSWORD_FILE", "");
  c.mqttAclFile = EnvOr("KELP_AMP_MQTT_ACL_FILE", "");
  c.keepLink = EnvOn("KELP_AMP_KEEP_LINK");
  c.mqttState = EnvOn("KELP_AMP_MQTT_STATE");
  c.haDiscovery = EnvOn("KELP_AMP_HA_DISCOVERY");
  c.name = EnvOr("KELP_AMP_NAME", "");
  return c;
}

// Built once on first call. These are the only keys ApplySettings accepts, matched
// case-sensitively.
const std::vector<std::string_view>& KnownSettings() {
  static const std::vector<std::string_view> names = {
      "KELP_AMP_LOG_LEVEL",     "KELP_AMP_GRPC_PORT",  platform::kSerialPortsEnv,
      platform::kListenEnv,     platform::kNoPauseEnv, "KELP_AMP_TOKEN_FILE",
      "KELP_AMP_TLS_CERT",      "KELP_AMP_TLS_KEY",    "KELP_AMP_MQTT_PASSWORD_FILE",
      "KELP_AMP_MQTT_ACL_FILE", "KELP_AMP_KEEP_LINK",  "KELP_AMP_MQTT_STATE",
      "KELP_AMP_HA_DISCOVERY",  "KELP_AMP_NAME"};
  return names;
}

SettingsText ParseSettings(std::string_view text, std::string_view fileName) {
  SettingsText out;
  // Drops those three leading bytes when present, so they do not become part of the first key.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  int number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // Moves past the newline; a last line without one ends the loop after it. number counts every
    // line, blanks and comments included, so problem messages point at the file's own lines.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    // Skips blank lines and lines that start with '#' after trimming; a '#' later in a line stays
    // part of the value.
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    // Splits at the first '=', so the value may hold more: "A=b=c" gives key A and value "b=c".
    const std::string_view key = eq == std::string_view::npos ? line : Trim(line.substr(0, eq));
    if (eq == std::string_view::npos || key.empty()) {
      out.problems.push_back(
          fmt::format("{} line {}: not KEY=VALUE, ignored: {}", fileName, number, line));
      continue;
    }
    std::string_view value = Trim(line.substr(eq + 1));
    // Removes one pair of surrounding double quotes, so a quoted x y becomes x y; a single quote
    // character or an unmatched quote is kept.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    out.settings.push_back({std::string(key), std::string(value)});
  }
  return out;
}

std::vector<std::string> ApplySettings(
    const SettingsText& parsed, std::string_view fileName,
    const std::function<std::optional<std::string>(const std::string&)>& getenv,
    const std::function<void(const std::string&, const std::string&)>& setenv) {
  // Starts from the parse problems, so the caller gets every message in one list with parse lines
  // first.
  std::vector<std::string> lines = parsed.problems;
  const auto& known = KnownSettings();
  for (const auto& s : parsed.settings) {
    if (std::find(known.begin(), known.end(), s.key) == known.end()) {
      lines.push_back(fmt::format("{}: unknown setting {}, ignored (known: {})", fileName, s.key,
                                  fmt::join(known, ", ")));
      continue;
    }
    const auto current = getenv(s.key);
    // The environment wins: a setting is applied only when its variable is unset or empty. When
    // getenv sees setenv's writes, the first of duplicate keys wins.
    if (!current || current->empty()) setenv(s.key, s.value);
  }
  return lines;
}

std::vector<std::string> ApplySettingsFile() {
  const auto path = platform::SettingsFile();
  // Having no settings file location, or no file there, is silent and gives an empty list.
  if (!path) return {};
  std::error_code ec;
  // The name is UTF-8 (a folder name may hold any character on Windows).
  if (!std::filesystem::exists(std::u8string(path->begin(), path->end()), ec)) return {};
  const std::string& name = *path;
  auto text = platform::ReadRegularFile(name, kMaxSettingsBytes);
  // A read error becomes one message line, and nothing is applied.
  if (!text) return {text.error().Message() + ", settings ignored"};
  return ApplySettings(ParseSettings(*text, name), name, platform::GetEnv, platform::SetEnv);
}

// Uses the listen value captured in cfg, so it reflects the environment as loadConfig saw it.
Result<platform::ListenScope> listenScope(const Config& cfg) {
  return platform::ParseListenScope(cfg.listen);
}

}  // namespace kelp::app
