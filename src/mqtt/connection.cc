#include "mqtt/connection.h"

#include <asio/post.hpp>

#include "mqtt/broker_core.h"
#include "mqtt/local_clients.h"

namespace kelp::mqtt {
namespace {

// Unsent output is moved to the front of its buffer once this much of it was written.
constexpr std::size_t kCompactAfter = 16 * 1024;

// The only first byte a CONNECT packet has: its type, and flags that must be zero.
constexpr std::uint8_t kConnectFirstByte = static_cast<std::uint8_t>(PacketType::kConnect) << 4;

}  // namespace

Connection::Connection(Socket s, BrokerCore& c) : socket(std::move(s)), core(c) {}

bool Connection::FromOwnProcess() const {
  std::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  return !ec && local_clients::Contains(peer);
}

void Connection::Start() {
  std::error_code ec;
  socket.non_blocking(true, ec);
  if (!ec) socket.set_option(asio::ip::tcp::no_delay(true), ec);
  if (ec) {
    Close(CloseReason::kNetwork);
    return;
  }
  lastReceived = std::chrono::steady_clock::now();
  core.CheckDeadlinesBy(lastReceived + core.Settings().connectTimeout);
  WaitReadable();
}

// Asio's reactor is edge-triggered: a wait completes on new data only. So a wait is
// started only after a read came back short (the socket was drained); after a full
// buffer the next read is posted instead.
void Connection::WaitReadable() {
  socket.async_wait(asio::ip::tcp::socket::wait_read,
                    [self = shared_from_this()](std::error_code ec) {
                      if (self->closed) return;
                      if (ec) {
                        self->Close(CloseReason::kNetwork);
                        return;
                      }
                      self->ReadSome();
                    });
}

void Connection::ReadSome() {
  const auto buf = core.ReadBuffer();
  std::error_code ec;
  const std::size_t n = socket.read_some(asio::buffer(buf.data(), buf.size()), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    WaitReadable();
    return;
  }
  if (ec) {  // end of stream included
    Close(CloseReason::kNetwork);
    return;
  }
  core.Stats().bytesReceived += n;
  if (connected) lastReceived = std::chrono::steady_clock::now();
  Process(ByteView(buf.data(), n));
  if (closed || closing) return;
  if (Congested()) {
    readPaused = true;  // Flush resumes reading once the output drained
  } else if (n == buf.size()) {
    asio::post(socket.get_executor(), [self = shared_from_this()] {
      if (!self->closed && !self->closing) self->ReadSome();
    });
  } else {
    WaitReadable();
  }
}

void Connection::Process(ByteView data) {
  if (!buffers || buffers->pending.empty()) {
    const std::size_t used = ProcessPackets(data);
    if (closed || used == data.size()) return;
    if (!buffers) buffers = std::make_unique<Buffers>();
    buffers->pending.assign(data.begin() + static_cast<std::ptrdiff_t>(used), data.end());
    return;
  }
  Bytes& pending = buffers->pending;
  pending.insert(pending.end(), data.begin(), data.end());
  const std::size_t used = ProcessPackets(pending);
  if (closed) return;
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
  // A packet cut in two is rare, and may have been a large one: nothing is kept.
  if (pending.empty()) {
    Bytes().swap(pending);
    ReleaseIdleBuffers();
  }
}

std::size_t Connection::ProcessPackets(ByteView data) {
  std::size_t used = 0;
  while (!closed && !closing) {
    // The first packet must be CONNECT: a stream that cannot start with one is refused
    // on its first byte, without waiting for the rest or for the CONNECT time-out.
    if (!connected && used < data.size() && data[used] != kConnectFirstByte) {
      Close(CloseReason::kProtocol);
      break;
    }
    FixedHeader h;
    const auto status = ReadFixedHeader(data.subspan(used), core.Settings().maxPacketSize, h);
    if (status == FrameStatus::kNeedMore) break;
    if (status != FrameStatus::kComplete) {  // malformed length or too large
      Close(CloseReason::kProtocol);
      break;
    }
    if (data.size() - used < h.Total()) break;
    auto packet = DecodePacket(h.first, data.subspan(used + h.headerSize, h.remainingLength));
    used += h.Total();
    if (!packet) {
      Close(CloseReason::kProtocol);
      break;
    }
    core.Handle(*this, *packet);
  }
  return used;
}

Bytes& Connection::Out() {
  if (!buffers) buffers = std::make_unique<Buffers>();
  return buffers->out;
}

void Connection::ReleaseIdleBuffers() {
  if (buffers && buffers->pending.empty() && buffers->out.empty()) buffers.reset();
}

void Connection::Send(const Packet& packet) {
  Encode(Out(), packet);
  ++core.Stats().messagesSent;
  ScheduleFlush();
}

void Connection::SendPublish(const Publish& p) {
  EncodePublish(Out(), p);
  ++core.Stats().messagesSent;
  ScheduleFlush();
}

void Connection::SendEncoded(ByteView packet) {
  Bytes& out = Out();
  out.insert(out.end(), packet.begin(), packet.end());
  ++core.Stats().messagesSent;
  ScheduleFlush();
}

bool Connection::Congested() const {
  return buffers && buffers->out.size() - buffers->outOffset > core.Settings().maxOutputBytes;
}

// Writes are deferred to a posted handler so that everything queued while the
// current batch of input is handled leaves in one system call.
void Connection::ScheduleFlush() {
  if (closed || flushScheduled || writeWaiting) return;
  flushScheduled = true;
  asio::post(socket.get_executor(), [self = shared_from_this()] {
    self->flushScheduled = false;
    if (!self->closed) self->Flush();
  });
}

void Connection::Flush() {
  if (!buffers) buffers = std::make_unique<Buffers>();  // nothing queued: a bare close
  Bytes& out = buffers->out;
  std::size_t& outOffset = buffers->outOffset;
  while (outOffset < out.size()) {
    std::error_code ec;
    const std::size_t n =
        socket.write_some(asio::buffer(out.data() + outOffset, out.size() - outOffset), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      writeWaiting = true;
      socket.async_wait(asio::ip::tcp::socket::wait_write,
                        [self = shared_from_this()](std::error_code wec) {
                          self->writeWaiting = false;
                          if (self->closed) return;
                          if (wec) {
                            self->Close(CloseReason::kNetwork);
                            return;
                          }
                          self->Flush();
                        });
      // Keep the unsent tail at the front so the buffer does not grow without end.
      if (outOffset > kCompactAfter && outOffset * 2 > out.size()) {
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outOffset));
        outOffset = 0;
      }
      return;
    }
    if (ec) {
      Close(CloseReason::kNetwork);
      return;
    }
    outOffset += n;
    core.Stats().bytesSent += n;
  }
  outOffset = 0;
  Bytes().swap(out);  // an idle client keeps no output buffer
  ReleaseIdleBuffers();
  if (closing) {
    Close(closeReason);
  } else if (readPaused) {
    readPaused = false;
    ReadSome();
  }
}

void Connection::CloseAfterFlush(CloseReason reason) {
  if (closed || closing) return;
  closing = true;
  closeReason = reason;
  ScheduleFlush();
}

void Connection::Close(CloseReason reason) {
  if (closed) return;
  auto self = shared_from_this();
  closed = true;
  std::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  const bool sendWill = reason != CloseReason::kDisconnect && reason != CloseReason::kRefused &&
                        reason != CloseReason::kShutdown;
  core.Closed(*this, sendWill);
}

void Connection::SetKeepAlive(std::uint16_t seconds) {
  // The client may be silent for one and a half keep-alive intervals, from its CONNECT on.
  lastReceived = std::chrono::steady_clock::now();
  keepAliveGrace = decltype(keepAliveGrace)(seconds * 1500u);
  if (seconds != 0) core.CheckDeadlinesBy(lastReceived + keepAliveGrace);
}

// Input moves the keep-alive deadline without telling the core: the check that finds
// it later simply looks again then.
std::optional<std::chrono::steady_clock::time_point> Connection::Deadline() const {
  if (closed) return std::nullopt;
  if (!connected) return lastReceived + core.Settings().connectTimeout;
  if (keepAliveGrace.count() == 0) return std::nullopt;
  return lastReceived + keepAliveGrace;
}

void Connection::DeadlineMissed() {
  // Before CONNECT: too slow to start. After: client has exceeded keepalive * 1.5.
  Close(connected ? CloseReason::kKeepAlive : CloseReason::kTimeout);
}

}  // namespace kelp::mqtt
