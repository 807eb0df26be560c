/*
 * Drives a serial device from a test thread through one non-blocking descriptor: writes retry
 * until a deadline, and reads go through `decoder`, whose events queue in `ready` because a single
 * read may complete several of them. Next hands the queue out one event at a time, and NextPacket
 * and Exchange build on it, sharing one deadline across the events they skip.
 */
#include "support/serial_test_client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelp::test {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

Result<std::unique_ptr<SerialTestClient>> SerialTestClient::Open(const std::string& path) {
  // O_NOCTTY keeps the port from becoming the process's controlling terminal; non-blocking I/O
  // lets every wait go through poll with a deadline.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SystemError("open " + path);
  termios tio{};
  // When the attributes cannot be read the port is used as it is; the result of tcsetattr is not
  // checked.
  if (::tcgetattr(fd, &tio) == 0) {
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    // CLOCAL ignores modem-control lines and CREAD enables the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(fd, TCSANOW, &tio);
  }
  return std::unique_ptr<SerialTestClient>(new SerialTestClient(fd));
}

SerialTestClient::~SerialTestClient() { ::close(fd); }

Result<void> SerialTestClient::Write(ByteView bytes) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  for (std::size_t off = 0; off < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return SystemError("write");
    // A full line (nothing written, or EAGAIN) waits up to 100 ms for room and retries, until five
    // seconds in all have passed.
    if (Clock::now() >= deadline) return Error("write: no room on the line");
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 100);
  }
  return Ok();
}

Result<void> SerialTestClient::SendMessage(ByteView msg) {
  auto lines = serial::FrameLines(msg);
  if (!lines) return lines.error();
  Bytes all;
  // The framed lines are joined into one buffer so that they go out back to back in a single
  // Write.
  for (const auto& l : *lines) all.insert(all.end(), l.begin(), l.end());
  return Write(all);
}

Result<serial::RxEvent> SerialTestClient::Next(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (ready.empty()) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Error("timeout");
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    // A poll timeout or interruption loops back to re-check the deadline.
    if (n <= 0) continue;
    std::uint8_t buf[4096];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      for (auto& e : decoder.Push(ByteView(buf, static_cast<std::size_t>(got)))) {
        ready.push_back(std::move(e));
      }
      continue;
    }
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) return Error("device gone");
    // On EAGAIN or EINTR the device counts as gone only when poll also reported a hang-up.
    if (p.revents & POLLHUP) return Error("device gone");
  }
  serial::RxEvent e = std::move(ready.front());
  ready.erase(ready.begin());
  return e;
}

Result<Bytes> SerialTestClient::NextPacket(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Skipped events use up the same deadline: with 2 s, a console line after 500 ms leaves about
    // 1500 ms for the next Next, and a deadline already passed is clamped to 0.
    auto e = Next(std::max(left, std::chrono::milliseconds(0)));
    if (!e) return e.error();
    if (e->kind == serial::RxEvent::Kind::kPacket) return std::move(e->data);
  }
}

Result<Bytes> SerialTestClient::Exchange(ByteView msg, std::chrono::milliseconds timeout) {
  // A failed send returns before any wait.
  if (auto r = SendMessage(msg); !r) return r.error();
  return NextPacket(timeout);
}

}  // namespace kelp::test
