#include "platform/port_ancestry.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace kelp::platform {
namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::string enumerator(const std::string& id) { return upper(id.substr(0, id.find('\\'))); }

bool onUsbBus(const std::string& id) {
  const std::string e = enumerator(id);
  return e == "USB" || e == "FTDIBUS";  // FTDI's driver enumerates a bus of its own
}

// The four hex digits after `key` ("VID_" or "PID_"), lower case; empty when absent.
std::string idField(const std::string& id, std::string_view key) {
  const std::string u = upper(id);
  const auto at = u.find(key);
  if (at == std::string::npos || at + key.size() + 4 > u.size()) return {};
  std::string hex = id.substr(at + key.size(), 4);
  if (!std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); }))
    return {};
  std::transform(hex.begin(), hex.end(), hex.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return hex;
}

bool isInterface(const std::string& id) { return upper(id).find("&MI_") != std::string::npos; }

// The serial number in "USB\VID_x&PID_y\SERIAL": the last part, unless Windows made
// one up (it then holds '&').
std::string serialOf(const std::string& id) {
  const auto slash = id.rfind('\\');
  if (slash == std::string::npos || slash + 1 == id.size()) return {};
  const std::string last = id.substr(slash + 1);
  return last.find('&') == std::string::npos ? last : std::string{};
}

}  // namespace

UsbJudgement JudgeUsb(const std::vector<std::string>& chain, bool reachedRoot) {
  UsbJudgement j;
  bool deviceSeen = false;  // the USB device itself; the hubs above it are not asked
  for (const std::string& id : chain) {
    if (!onUsbBus(id)) continue;
    j.isUsb = true;
    if (deviceSeen || enumerator(id) != "USB") continue;
    const std::string vid = idField(id, "VID_");
    if (vid.empty()) continue;  // a root hub
    if (j.vid.empty()) {
      j.vid = vid;
      j.pid = idField(id, "PID_");
    }
    if (isInterface(id)) continue;  // the composite device is the next one up
    j.serialNumber = serialOf(id);
    deviceSeen = true;
  }
  if (!j.isUsb && !reachedRoot) {
    j.isUsb = true;
    j.decided = false;
  }
  return j;
}

}  // namespace kelp::platform
