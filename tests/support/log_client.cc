/*
 * Provides a loopback TCP client for tests of the log server and a drain that reads one client on
 * its own thread. Every LogClient read goes through waitReadable, which polls up to a deadline
 * before recv. LogDrain owns a client and calls ReadSome in 50 ms steps until Finish sets the stop
 * conditions and joins the thread.
 */
#include "support/log_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace kelp::tcplog {
namespace {

// Waits until fd is readable; false on time-out.
bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A deadline already passed returns false; one just reached still polls once with a zero wait.
    if (left.count() < 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // let recv report the error
  }
}

}  // namespace

Result<LogClient> LogClient::Connect(std::uint16_t port, int rcvBuf) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return SystemError("socket");
  // Wrapping the socket at once lets every error return below close it through the destructor.
  LogClient c(fd, "");
  if (rcvBuf > 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof rcvBuf) != 0) {
    return SystemError("SO_RCVBUF");
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    return SystemError("connect");
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0)
    return SystemError("getsockname");
  char host[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &local.sin_addr, host, sizeof host);
  c.addr = std::string(host) + ":" + std::to_string(ntohs(local.sin_port));
  return c;
}

LogClient::LogClient(int f, std::string a) : fd(f), addr(std::move(a)) {}

LogClient::LogClient(LogClient&& o) noexcept
    : fd(std::exchange(o.fd, -1)), addr(std::move(o.addr)) {}

LogClient& LogClient::operator=(LogClient&& o) noexcept {
  if (this != &o) {
    Close();
    fd = std::exchange(o.fd, -1);
    addr = std::move(o.addr);
  }
  return *this;
}

LogClient::~LogClient() { Close(); }

Result<Bytes> LogClient::ReadExactly(std::size_t n, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The deadline spans the whole read, not each recv; errors report how many bytes had arrived.
  Bytes out(n);
  std::size_t got = 0;
  while (got < n) {
    if (!waitReadable(fd, deadline)) {
      return Error("read timed out after " + std::to_string(got) + " of " + std::to_string(n) +
                   " bytes");
    }
    const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
    if (r == 0) return Error("end of stream after " + std::to_string(got) + " bytes");
    if (r < 0) {
      if (errno == EINTR) continue;
      return SystemError("recv");
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

Result<Bytes> LogClient::ReadSome(std::chrono::milliseconds timeout) {
  // A time-out is not an error here: it yields empty Bytes, which LogDrain treats as a quiet
  // interval.
  if (!waitReadable(fd, std::chrono::steady_clock::now() + timeout)) return Bytes{};
  // One call returns at most 65536 bytes.
  Bytes out(65536);
  const ssize_t r = ::recv(fd, out.data(), out.size(), 0);
  if (r < 0) return SystemError("recv");
  if (r == 0) return Error("end of stream");
  out.resize(static_cast<std::size_t>(r));
  return out;
}

bool LogClient::WaitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (waitReadable(fd, deadline)) {
    const ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    // Data still arriving is read and discarded; end of stream or an error other than EINTR counts
    // as closed.
    if (r <= 0 && !(r < 0 && errno == EINTR)) return true;
  }
  return false;
}

Result<void> LogClient::Send(std::string_view text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL makes sending to a closed peer fail with an error instead of raising SIGPIPE;
    // partial sends continue from sent.
    const ssize_t r = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      return SystemError("send");
    }
    sent += static_cast<std::size_t>(r);
  }
  return Ok();
}

void LogClient::Close() {
  // exchange clears fd before closing, so repeated calls close it once.
  if (fd >= 0) ::close(std::exchange(fd, -1));
}

LogDrain::LogDrain(LogClient c, bool keepBytes)
    : client(std::move(c)), keep(keepBytes), thread([this] { run(); }) {}

// With total 0 the thread's next check sees count >= 0 and returns, within about one 50 ms read.
LogDrain::~LogDrain() { Finish(0); }

Bytes LogDrain::Finish(std::size_t total, std::chrono::milliseconds idle) {
  if (thread.joinable()) {
    // expected and idleMs are stored before finishing, so run sees them once it sees finishing
    // set.
    expected = total;
    idleMs = idle.count();
    finishing = true;
    thread.join();
  }
  // Once the thread is joined, received is no longer written, and later calls return a copy of the
  // same bytes.
  return received;
}

void LogDrain::run() {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> quietSince;  // set while finishing
  for (;;) {
    if (finishing && count >= expected) return;
    auto part = client.ReadSome(std::chrono::milliseconds(50));
    // End of stream or a socket error ends the drain at once, even before Finish.
    if (!part) return;
    if (!part->empty()) {
      count += part->size();
      if (keep) received.insert(received.end(), part->begin(), part->end());
      // Data restarts the idle clock: after Finish(1000, 5s) with 800 bytes in, the thread stops
      // only once 5 s pass with nothing new.
      quietSince.reset();
      continue;
    }
    if (!finishing) continue;
    if (!quietSince) quietSince = Clock::now();
    if (Clock::now() - *quietSince > std::chrono::milliseconds(idleMs.load())) return;
  }
}

}  // namespace kelp::tcplog
