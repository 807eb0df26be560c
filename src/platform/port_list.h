#pragma once

// Enumeration of the machine's serial ports.

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace kelp::platform {

struct PortDetails {
  std::string Name;  // as used to open the port
  bool IsUSB = false;
  std::string VID;  // four hex digits, USB ports only
  std::string PID;
  std::string SerialNumber;
  std::string Product;
};

struct PortListing {
  std::vector<PortDetails> ports;  // in the order the system reports them
  std::optional<Error> error;      // enumeration failed; `ports` holds what was found
};

// Environment variable that replaces the system enumeration: a comma-separated list of
// device paths, each reported as a USB port, in the given order, whether or not it exists.
inline constexpr const char* kSerialPortsEnv = "KELP_AMP_SERIAL_PORTS";

// The serial ports of the machine with their USB flag and identifiers, or the list in
// KELP_AMP_SERIAL_PORTS when that is set and not empty. Thread-safe.
PortListing GetDetailedPortsList();

// The listing as console lines show it: "[{Name:... IsUSB:true ...} ...]".
std::string Describe(const std::vector<PortDetails>& ports);

}  // namespace kelp::platform
