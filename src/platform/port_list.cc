/*
 * Returns either the KELP_AMP_SERIAL_PORTS override list or the system enumeration, and formats a
 * listing for console lines.
 */
#include "platform/port_list.h"

#include <fmt/format.h>

#include <cstdlib>
#include <string_view>

#include "platform/system_ports.h"

namespace kelp::platform {
namespace {

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// Splits on commas, trims spaces and tabs and drops empty pieces; the loop runs until start passes
// the end, so the piece after the last comma is kept.
std::vector<PortDetails> fromEnv(std::string_view list) {
  std::vector<PortDetails> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    if (std::string name = trim(list.substr(start, comma - start)); !name.empty()) {
      // Each override entry counts as USB with no identifiers.
      out.push_back(PortDetails{std::move(name), true, {}, {}, {}, {}});
    }
    start = comma + 1;
  }
  return out;
}

}  // namespace

PortListing GetDetailedPortsList() {
  // getenv is safe here: nothing in this process changes the environment after start-up.
  if (const char* env = std::getenv(kSerialPortsEnv); env != nullptr && *env != '\0') {
    return PortListing{fromEnv(env), std::nullopt};
  }
  return detail::SystemPorts();
}

std::string Describe(const std::vector<PortDetails>& ports) {
  std::string s = "[";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const auto& p = ports[i];
    if (i > 0) s += ' ';
    // Doubled braces print literal braces; bools print as true or false.
    s += fmt::format("{{Name:{} IsUSB:{} VID:{} PID:{} SerialNumber:{} Product:{}}}", p.Name,
                     p.IsUSB, p.VID, p.PID, p.SerialNumber, p.Product);
  }
  s += "]";
  return s;
}

}  // namespace kelp::platform
