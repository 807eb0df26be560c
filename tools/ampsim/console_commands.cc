/*
 * Answers one line typed on the simulated amplifier's console by reading or changing the shared
 * DeviceModel, giving back a single reply line.
 */
#include "console_commands.h"

#include <fmt/format.h>

#include <charconv>

#include "text.h"

namespace kelp::ampsim {

std::string ConsoleReply(std::string_view line, DeviceModel& dev) {
  const std::string_view cmd = Trim(line);
  if (cmd.empty()) return "";
  if (cmd == "help") return "commands: help version status reboot log <level>";
  if (cmd == "version") return dev.Identity();
  if (cmd == "status") {
    return fmt::format("session={} log={} cliper={}", dev.Session(), dev.LogLevel(), dev.Cliper());
  }
  // The application session is the state a reboot returns to.
  if (cmd == "reboot") {
    dev.SetSession(kModeApplication);
    return "rebooting";
  }
  if (cmd.starts_with("log ")) {
    const std::string_view arg = Trim(cmd.substr(4));
    std::int32_t level = 0;
    auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), level);
    // The whole argument must be a number: "log 3x" fails, while a negative such as "log -2" is
    // accepted.
    if (ec != std::errc() || end != arg.data() + arg.size()) return "error: log needs a number";
    dev.SetLogLevel(level);
    return fmt::format("log level {}", level);
  }
  return fmt::format("unknown command: {}", cmd);
}

}  // namespace kelp::ampsim
