/*
 * Opens a raw pseudo-terminal whose master end is non-blocking, so Read and Write wait in WaitFd
 * on the master and a wake-up descriptor together, and Interrupt ends those waits by signalling
 * it. Both terminal ends and the wake descriptor stay open until the destructor closes them.
 */
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_wait.h"
#include "platform/pty.h"

namespace kelp::platform {

using detail::ErrnoError;

Result<std::unique_ptr<Pty>> Pty::Open() {
  int master = -1;
  int slave = -1;
  char name[256] = {};
  termios tio{};
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  // A reader of the slave end returns as soon as one byte is there.
  tio.c_cc[VMIN] = 1;
  if (::openpty(&master, &slave, name, &tio, nullptr) != 0) return ErrnoError("openpty", "", errno);
  // Non-blocking master: read and write return EAGAIN instead of sleeping, so every wait goes
  // through WaitFd, where Interrupt can end it.
  const int flags = ::fcntl(master, F_GETFL);
  ::fcntl(master, F_SETFL, flags | O_NONBLOCK);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  auto wake = detail::MakeWakeFd();
  if (!wake) {
    ::close(master);
    ::close(slave);
    return wake.error();
  }
  return std::unique_ptr<Pty>(new Pty(master, slave, *wake, name));
}

Pty::Pty(int master, int slave, int wakeFd, std::string slavePath)
    : master_(master), slave_(slave), wakeFd_(wakeFd), slavePath_(std::move(slavePath)) {}

Pty::~Pty() {
  ::close(master_);
  ::close(slave_);
  ::close(wakeFd_);
}

Result<std::size_t> Pty::Read(std::span<std::uint8_t> buf) {
  for (;;) {
    auto ready = detail::WaitFd(master_, wakeFd_, false);
    if (!ready) return ready.error();
    if (*ready == detail::FdReady::kWoken) return Error("pty closed");
    const ssize_t n = ::read(master_, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // EAGAIN after a ready report, or a signal, just restarts the wait.
    if (errno == EAGAIN || errno == EINTR) continue;
    return ErrnoError("read", slavePath_, errno);
  }
}

Result<void> Pty::Write(ByteView data) {
  std::size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(master_, data.data() + off, data.size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return ErrnoError("write", slavePath_, errno);
    // A full buffer or a zero-byte write waits for room or the wake-up, with no time limit.
    auto ready = detail::WaitFd(master_, wakeFd_, true);
    if (!ready) return ready.error();
    if (*ready == detail::FdReady::kWoken) return Error("pty closed");
  }
  return Ok();
}

void Pty::Interrupt() { detail::SignalWakeFd(wakeFd_); }

}  // namespace kelp::platform
