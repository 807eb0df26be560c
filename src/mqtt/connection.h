#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/bytes.h"
#include "mqtt/packet.h"
#include "mqtt/stored_message.h"

namespace kelp::mqtt {

class BrokerCore;
class Session;

enum class CloseReason : std::uint8_t {
  kDisconnect,  // the client sent DISCONNECT
  kNetwork,     // end of stream or a socket error
  kProtocol,    // a malformed, oversized or forbidden packet
  kKeepAlive,   // nothing received for one and a half keep-alive intervals
  kTimeout,     // no CONNECT in time
  kTakenOver,   // a new connection took the client identifier
  kRefused,     // CONNACK refusal sent
  kShutdown,    // the broker stops
};

// A will as the connection keeps it until it is published or discarded.
struct StoredWill {
  MessagePtr msg;
  bool retain = false;
};

// One client's TCP connection: frames incoming bytes into packets for the broker core,
// buffers outgoing packets and writes them in as few system calls as it can, and
// keeps the CONNECT and keep-alive deadlines that the core checks. Kept alive by its pending
// operations and the core's registry; used on the broker's I/O thread only.
//
// Reads wait for readiness and then read into the core's shared buffer, so an idle
// client holds no read buffer; only a packet cut in two is copied aside, and that copy
// is released as soon as the packet is complete. The output buffer is sized by what is
// queued and released after a burst. Both live apart from the connection and only while
// they hold bytes: an idle connection holds little more than its socket.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Bound to the io_context's own executor type rather than the type-erased one: an
  // idle connection then holds less, in itself and in each operation it has pending.
  using Executor = asio::io_context::executor_type;
  using Socket = asio::basic_stream_socket<asio::ip::tcp, Executor>;

  Connection(Socket socket, BrokerCore& core);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Starts reading and the CONNECT deadline.
  void Start();
  // Whether the peer is a client of this very process (see local_clients.h).
  bool FromOwnProcess() const;

  void Send(const Packet& packet);
  void SendPublish(const Publish& p);
  // One PUBLISH packet already encoded.
  void SendEncoded(ByteView packet);
  // More unsent output than the broker allows: QoS 0 deliveries are dropped.
  bool Congested() const;

  // Closes at once and tells the core. A will is published for every reason but
  // kDisconnect, kRefused and kShutdown. Idempotent.
  void Close(CloseReason reason);
  // Stops reading, writes what is buffered, then closes (after a CONNACK refusal).
  void CloseAfterFlush(CloseReason reason);

  // Enforces one and a half `seconds` of silence at most; 0 turns the check off.
  void SetKeepAlive(std::uint16_t seconds);
  // When the connection must have sent CONNECT, or else input; none without such a
  // deadline (keep-alive 0) or once closed.
  std::optional<std::chrono::steady_clock::time_point> Deadline() const;
  // The deadline passed: closes with kTimeout or kKeepAlive.
  void DeadlineMissed();

 private:
  void WaitReadable();
  void ReadSome();
  void Process(ByteView data);
  // Consumes the complete packets at the front of `data`; returns the bytes consumed.
  std::size_t ProcessPackets(ByteView data);
  void ScheduleFlush();
  void Flush();
  // The output buffer, made when first needed.
  Bytes& Out();
  // Releases the buffers once they hold nothing.
  void ReleaseIdleBuffers();

  struct Buffers {
    Bytes pending;  // the front of a packet whose rest has not arrived
    Bytes out;      // encoded packets not yet written, from outOffset on
    std::size_t outOffset = 0;
  };

  Socket socket;
  BrokerCore& core;
  std::unique_ptr<Buffers> buffers;  // while there are bytes in or out
  // The last input once connected; until then, when the connection was accepted.
  std::chrono::steady_clock::time_point lastReceived;
  std::chrono::duration<std::uint32_t, std::milli> keepAliveGrace{0};
  bool closed = false;
  bool closing = false;  // CloseAfterFlush was called
  bool flushScheduled = false;
  bool writeWaiting = false;  // waiting for the socket to accept more
  bool readPaused = false;    // own output congested: input waits until it drains
  CloseReason closeReason = CloseReason::kNetwork;

  // Declared here, after the flags they pack with: thousands of idle clients each
  // hold one connection.
 public:
  // Protocol state kept here by the core.
  bool connected = false;                  // CONNECT accepted
  std::uint32_t registryIndex = 0;         // its place among the core's connections
  Session* session = nullptr;              // set while connected
  std::unique_ptr<const StoredWill> will;  // until published or discarded
};

}  // namespace kelp::mqtt
