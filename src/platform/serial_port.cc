/*
 * Builds the time-out error, which reports how many of the bytes a write got out.
 */
#include "platform/serial_port.h"

#include <fmt/format.h>

namespace kelp::platform {

Error SerialPort::writeTimedOut(std::size_t written, std::size_t total) const {
  return Error(fmt::format("write {}: timed out ({} of {} bytes written)", name_, written, total));
}

}  // namespace kelp::platform
