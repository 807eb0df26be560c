#pragma once

// The transport interface the amplifier link holds, and its configuration.

#include <chrono>
#include <memory>
#include <string>

#include "core/bytes.h"
#include "core/result.h"
#include "nmp/sesn.h"
#include "platform/serial_port.h"
#include "serial/framing.h"

namespace kelp::serial {

struct XportCfg {
  std::string DevPath = "/dev/ttyUSB0";  // port to open
  int Baud = 115200;
  int Mtu = 512;                                        // sessions send at most Mtu * 3 / 4 bytes
  nmp::Duration ReadTimeout = std::chrono::seconds(3);  // carried; reads wait for data
};

// Time constants of the transport and its sessions; tests shorten them.
struct XportTiming {
  nmp::Duration linePause = kLinePause;                           // between lines of one packet
  nmp::Duration readRetryPause = std::chrono::milliseconds(100);  // after a failed or ended read
  nmp::Duration dltTimeout = std::chrono::seconds(10);            // RxDlt of the sessions it builds
  std::chrono::milliseconds writeBound = platform::SerialPort::kWriteBound;  // one port write
};

class Xport {
 public:
  virtual ~Xport() = default;
  // A new, closed session on this transport; never fails.
  virtual std::shared_ptr<nmp::Sesn> BuildSesn(const nmp::SesnCfg& cfg) = 0;
  virtual Result<void> Start() = 0;
  virtual Result<void> Stop() = 0;
  // Sends one message as framed lines.
  virtual Result<void> Tx(ByteView msg) = 0;
};

}  // namespace kelp::serial
