#include "pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelp::ampsim {

namespace {

constexpr auto kHangUpPace = std::chrono::milliseconds(10);

void drain(int fd) {
  std::uint64_t v;
  while (::read(fd, &v, sizeof v) > 0) {
  }
}

}  // namespace

PtyPort::PtyPort() : wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

PtyPort::~PtyPort() {
  Close();
  if (wakeFd >= 0) ::close(wakeFd);
}

Result<void> PtyPort::Open() {
  if (wakeFd < 0) return SystemError("eventfd");
  termios tio{};
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, B115200);
  ::cfsetospeed(&tio, B115200);
  tio.c_cflag |= CLOCAL | CREAD;
  int m = -1;
  int s = -1;
  char name[256] = {};
  if (::openpty(&m, &s, name, &tio, nullptr) != 0) return SystemError("openpty");
  ::close(s);
  ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
  ::fcntl(m, F_SETFD, FD_CLOEXEC);
  std::lock_guard lk(mu);
  master = m;
  slavePath = name;
  return Ok();
}

PtyPort::ReadStatus PtyPort::Read(Bytes& out, std::chrono::milliseconds timeout) {
  const int fd = master;  // only this thread changes it
  if (fd < 0) return ReadStatus::kClosed;
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  const int n = ::poll(fds, 2, static_cast<int>(timeout.count()));
  if (n < 0) return errno == EINTR ? ReadStatus::kIdle : ReadStatus::kClosed;
  if (fds[1].revents & POLLIN) drain(wakeFd);
  bool hungUp = (fds[0].revents & POLLHUP) && !(fds[0].revents & POLLIN);
  if (fds[0].revents & POLLIN) {
    std::uint8_t buf[4096];
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      connected = true;
      out.insert(out.end(), buf, buf + got);
      return ReadStatus::kData;
    }
    if (got < 0 && errno == EIO)
      hungUp = true;  // the last user closed the slave
    else if (got == 0 || (errno != EAGAIN && errno != EINTR))
      return ReadStatus::kClosed;
  }
  if (fds[0].revents & (POLLERR | POLLNVAL)) return ReadStatus::kClosed;
  if (hungUp) {
    // A serial port discards unread input when its last user closes it; a
    // pseudo-terminal keeps it for the next user, so drop it here.
    if (connected.exchange(false)) flushUnread();
    // The hang-up condition stays set until someone opens the slave, and no event
    // announces that: wait a short while (or for Wake) before looking again.
    pollfd w{wakeFd, POLLIN, 0};
    if (::poll(&w, 1, static_cast<int>(kHangUpPace.count())) > 0) drain(wakeFd);
    return ReadStatus::kHungUp;
  }
  connected = true;  // no hang-up: someone holds the port
  return ReadStatus::kIdle;
}

void PtyPort::flushUnread() {
  const int s = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (s < 0) return;
  ::tcflush(s, TCIFLUSH);
  ::close(s);
}

Result<void> PtyPort::Write(ByteView data, std::chrono::milliseconds timeout) {
  std::lock_guard lk(mu);
  if (master < 0) return Error("port closed");
  // A pseudo-terminal would keep the bytes for whoever opens it next; a line does not.
  pollfd peer{master, 0, 0};
  if (::poll(&peer, 1, 0) > 0 && (peer.revents & POLLHUP)) return Error("nobody has the port open");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(master, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EIO) return Error("nobody has the port open");
    if (n < 0 && errno != EAGAIN) return SystemError("write");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Error("output dropped: nobody reads the port");
    pollfd p{master, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
  return Ok();
}

void PtyPort::Close() {
  std::lock_guard lk(mu);
  if (master >= 0) ::close(master);
  master = -1;
  connected = false;
}

bool PtyPort::IsOpen() const {
  std::lock_guard lk(mu);
  return master >= 0;
}

void PtyPort::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

}  // namespace kelp::ampsim
