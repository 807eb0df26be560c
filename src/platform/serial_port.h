#pragma once

// An open serial port (or pseudo-terminal) in raw 8N1 mode without flow control.
//
// Read blocks until data arrives, and Interrupt() ends a blocked Read or Write from any
// other thread, for good: a thread blocked in a read is not woken by closing the port,
// so the port waits on the device and a wake-up event together.
// Owned by one transport. Read, Write and Interrupt may run concurrently on different
// threads (one reader, one writer); Close must come after they have returned.

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "core/bytes.h"
#include "core/result.h"

namespace kelp::platform {

class SerialPort {
 public:
  // How long one Write may take before it fails.
  static constexpr std::chrono::milliseconds kWriteBound{3000};

  // Opens `name` at `baud` with 8 data bits, no parity, one stop bit, no hardware or
  // software flow control, DTR and RTS raised where the device has modem lines.
  static Result<std::unique_ptr<SerialPort>> Open(
      const std::string& name, int baud, std::chrono::milliseconds writeBound = kWriteBound);

  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Waits for at least one byte and returns how many were read; 0 means the device
  // reported end of input. After Interrupt(): the error "port closed".
  Result<std::size_t> Read(std::span<std::uint8_t> buf);

  // Writes every byte, waiting while the device's buffer is full, but for no longer than
  // the write bound: a device that stopped reading (or a driver that holds the write)
  // fails it with "write <name>: timed out (N of M bytes written)", and so does a write
  // that the system completes short or empty. Bytes written stay written.
  Result<void> Write(ByteView data);

  // Makes every pending and future Read and Write fail at once. Idempotent.
  void Interrupt();

  // Closes the port; returns the close error, if any. Idempotent.
  Result<void> Close();

  const std::string& Name() const { return name_; }

 private:
  struct Device;  // the system's handles, defined by each platform's source
  SerialPort(std::string name, std::unique_ptr<Device> device,
             std::chrono::milliseconds writeBound);
  Error writeTimedOut(std::size_t written, std::size_t total) const;

  std::string name_;
  std::chrono::milliseconds writeBound_;
  std::unique_ptr<Device> device_;
};

}  // namespace kelp::platform
