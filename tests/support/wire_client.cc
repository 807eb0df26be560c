/*
 * Speaks MQTT over one blocking loopback socket with a byte buffer `in` and an offset `start`
 * marking bytes already handed out. Receive, Fill and WaitClosed discard the handed-out prefix
 * before reading more, so views returned by Receive or Buffered stay valid only until the next of
 * those calls. Send encodes a packet and goes through SendRaw; Handshake is Send followed by
 * Receive.
 */
#include "support/wire_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kelp::mqtt {
namespace {}  // namespace

Result<WireClient> WireClient::Dial(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return SystemError("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    auto err = SystemError("connect");
    ::close(s);
    return err;
  }
  // TCP_NODELAY sends small packets at once instead of holding them back to coalesce; its result
  // is not checked.
  const int one = 1;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return WireClient(s);
}

WireClient::WireClient(WireClient&& other) noexcept
    : fd(other.fd), in(std::move(other.in)), start(other.start) {
  other.fd = -1;
}

WireClient& WireClient::operator=(WireClient&& other) noexcept {
  if (this != &other) {
    // The current socket is closed before taking over the other's, so it is not leaked.
    Drop();
    fd = other.fd;
    in = std::move(other.in);
    start = other.start;
    other.fd = -1;
  }
  return *this;
}

WireClient::~WireClient() { Drop(); }

void WireClient::Drop() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Result<void> WireClient::SendRaw(ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; partial sends
    // continue from `done`.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("send");
    }
    done += static_cast<std::size_t>(n);
  }
  return Ok();
}

Result<void> WireClient::Send(const Packet& packet) {
  Bytes b;
  Encode(b, packet);
  return SendRaw(b);
}

Result<std::size_t> WireClient::Fill(std::chrono::milliseconds timeout) {
  // Dropping the handed-out prefix here invalidates views from an earlier Receive.
  in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(start));
  start = 0;
  pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
  const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  if (r < 0) return SystemError("poll");
  if (r == 0) return std::size_t{0};
  const std::size_t old = in.size();
  // The buffer grows by 64 KiB for the read and is cut back to the bytes actually received.
  in.resize(old + 64 * 1024);
  const ssize_t n = ::recv(fd, in.data() + old, 64 * 1024, 0);
  in.resize(old + static_cast<std::size_t>(n > 0 ? n : 0));
  if (n < 0) return SystemError("recv");
  if (n == 0) return Error("connection closed");
  return static_cast<std::size_t>(n);
}

Result<Packet> WireClient::Receive(std::chrono::milliseconds timeout) {
  in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(start));
  start = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    FixedHeader h;
    // An incomplete header or a partial body falls through to Fill: with 3 of a 10-byte packet
    // buffered, the loop reads more and tries again.
    const auto status = ReadFixedHeader(in, 1 << 28, h);
    if (status == FrameStatus::kMalformed) return Error("malformed fixed header");
    if (status == FrameStatus::kComplete && in.size() >= h.Total()) {
      // Marking the packet as handed out lets the next Receive drop it while the returned views
      // still point into `in`.
      start = h.Total();
      return Decode(ByteView(in).first(h.Total()), 1 << 28);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Error("receive timed out");
    auto got = Fill(left);
    if (!got) return got.error();
  }
}

Result<Connack> WireClient::Handshake(const Connect& c, std::chrono::milliseconds timeout) {
  if (auto sent = Send(c); !sent) return sent.error();
  auto p = Receive(timeout);
  if (!p) return p.error();
  // Any other packet is consumed and reported as an error.
  if (const auto* ack = std::get_if<Connack>(&*p)) return *ack;
  return Error("expected CONNACK");
}

bool WireClient::WaitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered and newly arriving bytes are marked as handed out, so Fill discards them each
    // round.
    start = in.size();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    auto got = Fill(left);
    // Fill fails at end of stream, on a reset or a poll error; a timeout returns 0 and loops until
    // the deadline.
    if (!got) return true;  // end of stream or reset
  }
}

}  // namespace kelp::mqtt
