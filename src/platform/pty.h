#pragma once

// The device end of a pseudo-terminal, for simulators and tests: a program opens
// SlavePath() as its serial port while the owner of this object reads and writes the
// other end. The slave side is held open too, so the master keeps working while the
// program closes and reopens the port.
// Read, Write and Interrupt may run on different threads (one reader, one writer).

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "core/bytes.h"
#include "core/result.h"

namespace kelp::platform {

class Pty {
 public:
  // A new pseudo-terminal in raw mode (no echo, no line editing, 8-bit clean).
  static Result<std::unique_ptr<Pty>> Open();

  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& SlavePath() const { return slavePath_; }

  // Waits for at least one byte; after Interrupt() fails with "pty closed".
  Result<std::size_t> Read(std::span<std::uint8_t> buf);
  // Writes every byte, waiting while the terminal buffer is full.
  Result<void> Write(ByteView data);
  // Ends every pending and future Read and Write. Idempotent.
  void Interrupt();

 private:
  Pty(int master, int slave, int wakeFd, std::string slavePath);

  int master_;
  int slave_;
  int wakeFd_;
  std::string slavePath_;
};

}  // namespace kelp::platform
