#pragma once

// Test support: a bare user of a serial port (in tests, ampsim's pseudo-terminal) that
// speaks the line framing directly, without the server's transport. Tests of ampsim
// itself use it, and so can tests that need to put exact bytes on the line.
//
//   auto port = kelp::test::SerialTestClient::Open(sim->PtyPath());
//   auto rsp = (*port)->Exchange(requestBytes, std::chrono::seconds(2));  // framed out,
//                                                                         // next packet in
// Not thread-safe: one test thread uses one client. Every wait has a deadline.

#include <chrono>
#include <memory>
#include <string>

#include "core/bytes.h"
#include "core/result.h"
#include "serial/framing.h"

namespace kelp::test {

class SerialTestClient {
 public:
  // Opens the port raw (8N1, no echo, no flow control).
  static Result<std::unique_ptr<SerialTestClient>> Open(const std::string& path);
  ~SerialTestClient();
  SerialTestClient(const SerialTestClient&) = delete;
  SerialTestClient& operator=(const SerialTestClient&) = delete;

  // Writes bytes as they are.
  Result<void> Write(ByteView bytes);
  // Writes one message as framed lines (all at once, no pause between lines).
  Result<void> SendMessage(ByteView msg);
  // The next thing the device sent: a verified packet, a console line or a framing error.
  // Error "device gone" once the device end has closed; "timeout" when nothing came.
  Result<serial::RxEvent> Next(std::chrono::milliseconds timeout);
  // The next verified packet, skipping console lines and framing errors.
  Result<Bytes> NextPacket(std::chrono::milliseconds timeout);
  // SendMessage, then NextPacket.
  Result<Bytes> Exchange(ByteView msg, std::chrono::milliseconds timeout);

 private:
  explicit SerialTestClient(int descriptor) : fd(descriptor) {}

  int fd;
  serial::RxDecoder decoder;
  std::vector<serial::RxEvent> ready;  // decoded but not yet handed out
};

}  // namespace kelp::test
