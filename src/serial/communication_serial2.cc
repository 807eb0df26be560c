/*
 * Holds the configured port's text parameters, the last listed port names and at most one open
 * port, all behind mu_. Open checks the wanted name against the system listing, falls back to the
 * first listed port, and opens it at kBaud. WriteData closes the port when a write fails. ReadData
 * reads through its own copy of the shared pointer, outside the lock.
 */
#include "serial/communication_serial2.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/console.h"
#include "core/list_text.h"
#include "platform/port_list.h"
#include "platform/serial_port.h"

namespace kelp::serial {
namespace {

constexpr int kBaud = 115200;

}  // namespace

CommunicationSerial2Template::CommunicationSerial2Template(std::string name, std::string type,
                                                           Serial2InterfaceParam param)
    : Name(std::move(name)), Type(std::move(type)), param_(std::move(param)) {}

CommunicationSerial2Template::~CommunicationSerial2Template() {
  // An open port is closed on destruction; its result is dropped.
  if (port_) (void)port_->Close();
}

Result<std::vector<std::string>> CommunicationSerial2Template::GetPortList() {
  platform::PortListing listing = platform::GetDetailedPortsList();
  if (listing.error) console::Printf("Get Ports List fail {}\r\n", listing.error->Message());
  std::vector<std::string> names;
  for (const auto& p : listing.ports) names.push_back(p.Name);
  if (names.empty()) {
    console::Line("No serial ports found!");
    console::Write("No serial ports found!");
  }
  {
    std::lock_guard lk(mu_);
    ports_ = names;
  }
  // ports_ is updated before this, yet an error outweighs the names found, so SetDefaultPortName
  // and checkPort fail even when some ports were listed.
  if (listing.error) return Unexpected(*listing.error);
  return names;
}

Result<void> CommunicationSerial2Template::SetDefaultPortName() {
  auto list = GetPortList();
  // The listing's own error text reaches only the console, not the caller.
  if (!list) return Unexpected(Error("Get Port list fail"));
  if (list->empty()) return Unexpected(Error("No found valid Ports"));
  std::lock_guard lk(mu_);
  param_.Name = list->front();
  return Ok();
}

Result<void> CommunicationSerial2Template::SetPortName(const std::string& name) {
  std::lock_guard lk(mu_);
  param_.Name = name;
  return Ok();
}

Result<std::string> CommunicationSerial2Template::GetPortName() {
  std::lock_guard lk(mu_);
  return param_.Name;
}

std::string CommunicationSerial2Template::GetTimeOut() const {
  std::lock_guard lk(mu_);
  return param_.Timeout;
}

std::string CommunicationSerial2Template::GetInterval() const {
  std::lock_guard lk(mu_);
  return param_.Interval;
}

bool CommunicationSerial2Template::IsOpen() const {
  std::lock_guard lk(mu_);
  return port_ != nullptr;
}

Result<std::string> CommunicationSerial2Template::checkPort(const std::string& name) {
  console::Line("check Port");
  auto list = GetPortList();
  if (!list) return Unexpected(Error("Get Port list fail"));
  if (list->empty()) return Unexpected(Error("No found valid Ports"));
  console::Line(fmt::format("the checkport  {} {}", list->front(), ListText(*list)));
  // An unlisted name falls back to the first port.
  if (std::find(list->begin(), list->end(), name) != list->end()) return name;
  return list->front();
}

std::pair<bool, std::optional<Error>> CommunicationSerial2Template::Open() {
  std::string wanted;
  {
    std::lock_guard lk(mu_);
    if (port_) {
      console::Line("Serial has been opened");
      return {true, Error("Opened")};
    }
    // Copy the name and release mu_ before checkPort, since GetPortList locks mu_ again and
    // std::mutex is not recursive.
    wanted = param_.Name;
  }
  console::Line("check port");
  auto name = checkPort(wanted);
  if (!name) {
    console::Line("invalid port ");
    return {false, Error("Not find Valid port")};
  }
  // Held across the open so that param_.Name and port_ change together.
  std::lock_guard lk(mu_);
  param_.Name = *name;
  auto port = platform::SerialPort::Open(*name, kBaud);
  if (!port) {
    console::Printf("通信串口接口[{}]打开失败 {}\n\r", *name, port.error().Message());
    return {false, Error("OpenFail")};
  }
  port_ = std::move(*port);
  console::Printf("通信串口接口[{}]打开成功\n\r", *name);
  return {true, std::nullopt};
}

std::pair<bool, std::optional<Error>> CommunicationSerial2Template::Close() {
  std::lock_guard lk(mu_);
  return closeLocked();
}

// Caller holds mu_. With no port it reports true plus "Closed"; a failed Close leaves port_ set.
std::pair<bool, std::optional<Error>> CommunicationSerial2Template::closeLocked() {
  if (!port_) {
    console::Printf("通信串口接口[{}] 文件句柄不存在", param_.Name);
    return {true, Error("Closed")};
  }
  // Runs before Close because a ReadData call may be inside Read on its own pointer copy, which
  // resetting port_ does not end.
  port_->Interrupt();
  if (auto r = port_->Close(); !r) {
    console::Printf("通信串口接口[{}]关闭失败 {}", param_.Name, r.error().Message());
    return {false, Error("CloseFail")};
  }
  port_.reset();
  console::Printf("通信串口接口[{}]关闭成功", param_.Name);
  return {true, std::nullopt};
}

std::size_t CommunicationSerial2Template::WriteData(ByteView data) {
  std::lock_guard lk(mu_);
  if (!port_) {
    console::Printf("通信串口接口[{}] 文件句柄不存在", param_.Name);
    return 0;
  }
  auto r = port_->Write(data);
  if (r) return data.size();
  // A failed write closes the port under the same lock, so later writes return 0 until Open
  // succeeds.
  closeLocked();
  console::Line(fmt::format("Serial Write Error {} {}", 0, r.error().Message()));
  console::ProcessLog(r.error().Message());
  return 0;
}

std::size_t CommunicationSerial2Template::ReadData(std::span<std::uint8_t> buf) {
  std::shared_ptr<platform::SerialPort> port;
  {
    std::lock_guard lk(mu_);
    // Only the copy is locked. The read runs outside mu_, and the copy keeps the port alive if
    // Close resets port_ meanwhile.
    port = port_;
  }
  if (!port) return 0;
  auto n = port->Read(buf);
  return n ? *n : 0;
}

}  // namespace kelp::serial
