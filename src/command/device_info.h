#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "command/device.h"
#include "core/result.h"

// The small commands of the command channel: link status, server version, device
// information, clipper status and the device log level. Stateless; thread-safe.
namespace kelp::command {

// The server's own version, as the version command reports it.
inline constexpr std::string_view kServerVersion = "0.13.1";

// Read code 3: {"rc":1} while the link is closed, {"rc":0} while it is open. No traffic.
std::string LinkStatus(const link::SesnSource& link);

// "version"/"read": the server version; the body is ignored.
std::string Version(const std::string& body);

// "info"/"read": the device identity, with "rc" 1 and no body when the exchange fails.
std::string SmsInfoRead(Device& dev, const std::string& body);

// Read code 6: {"rc":Rc,"cliper":Cliper}, or {"rc":1,"cliper":0} when the exchange fails.
std::string AmpTuneCliperStatus(Device& dev);

// Write code 5: parses {"level": n} (anything else reads as level 0) and sets that level.
// The outcome is only reported on the console.
void AmpTuneLog(Device& dev, std::string_view payload);

// Sets the device's log level; prints the outcome.
Result<void> AmpTuneLogLevel(Device& dev, std::int32_t level);

}  // namespace kelp::command
