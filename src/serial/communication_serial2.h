#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/result.h"

namespace kelp::platform {
class SerialPort;
}

namespace kelp::serial {

// Text parameters of the configured serial port. Only Name is used to open the port;
// the port always opens at 115200 baud 8N1 whatever the other texts say.
struct Serial2InterfaceParam {
  std::string Name = "/dev/ttyUSB0";
  std::string BaudRate = "115200";
  std::string DataBits = "8";
  std::string StopBits = "1";
  std::string Parity = "N";
  std::string Timeout = "1";
  std::string Interval = "10";
};

// The serial-port configuration record: the port the server is meant to use, the port
// list of the machine, a default choice, and direct access to one port. The management
// traffic does not pass through it (the framing transport opens ports on its own).
// One per process, owned by start-up; thread-safe.
class CommunicationSerial2Template {
 public:
  CommunicationSerial2Template(std::string name, std::string type,
                               Serial2InterfaceParam param = {});
  ~CommunicationSerial2Template();
  CommunicationSerial2Template(const CommunicationSerial2Template&) = delete;
  CommunicationSerial2Template& operator=(const CommunicationSerial2Template&) = delete;

  // The names of every serial port the system lists (USB or not), in its order.
  Result<std::vector<std::string>> GetPortList();
  Result<void> SetDefaultPortName();
  Result<void> SetPortName(const std::string& name);
  Result<std::string> GetPortName();
  bool IsOpen() const;
  // Opens Param.Name (or, if it is not listed, the first listed port). The bool is true
  // when a port is open afterwards; the error may accompany it ("Opened").
  std::pair<bool, std::optional<Error>> Open();
  std::pair<bool, std::optional<Error>> Close();
  std::size_t WriteData(ByteView data);
  std::size_t ReadData(std::span<std::uint8_t> buf);

  std::string GetName() const { return Name; }
  std::string GetTimeOut() const;
  std::string GetInterval() const;

  const std::string Name;
  const std::string Type;

 private:
  Result<std::string> checkPort(const std::string& name);
  std::pair<bool, std::optional<Error>> closeLocked();

  mutable std::mutex mu_;
  Serial2InterfaceParam param_;                 // guarded by mu_
  std::shared_ptr<platform::SerialPort> port_;  // guarded by mu_
  std::vector<std::string> ports_;              // guarded by mu_
};

}  // namespace kelp::serial
