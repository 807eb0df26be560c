#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"
#include "mqtt/packet.h"

namespace kelp::mqtt {

// A blocking MQTT client on a raw loopback TCP socket, speaking exactly the packets it
// is given: for tests that need malformed input, silence or precise packet order, and
// for benchmarks. Every wait has a time-out. Owned by one thread at a time.
class WireClient {
 public:
  // Connects a TCP socket to 127.0.0.1:`port` (no MQTT packet is sent).
  static Result<WireClient> Dial(std::uint16_t port);

  WireClient(WireClient&& other) noexcept;
  WireClient& operator=(WireClient&& other) noexcept;
  ~WireClient();

  Result<void> Send(const Packet& packet);
  Result<void> SendRaw(ByteView bytes);
  // The next packet within `timeout`. Its views point into this client's buffer and
  // stay valid until the next Receive.
  Result<Packet> Receive(std::chrono::milliseconds timeout);
  // Sends CONNECT and expects CONNACK.
  Result<Connack> Handshake(const Connect& c, std::chrono::milliseconds timeout);
  // True when the peer closes the connection within `timeout` (pending input skipped).
  bool WaitClosed(std::chrono::milliseconds timeout);
  // Reads what arrives within `timeout` into the buffer; 0 on time-out, an error at the
  // end of the stream. Benchmarks parse Buffered() themselves and Consume() it.
  Result<std::size_t> Fill(std::chrono::milliseconds timeout);
  ByteView Buffered() const { return ByteView(in).subspan(start); }
  void Consume(std::size_t n) { start += n; }
  // Closes the socket at once, without DISCONNECT.
  void Drop();

 private:
  explicit WireClient(int socketFd) : fd(socketFd) {}

  int fd = -1;
  Bytes in;
  std::size_t start = 0;  // bytes of `in` already handed out
};

}  // namespace kelp::mqtt
