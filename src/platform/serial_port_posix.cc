/*
 * Opens a POSIX serial device non-blocking and sets it to raw 8N1 without flow control, then runs
 * every read and write through WaitFd on the device and a wake-up descriptor, so Interrupt can end
 * a blocked call. Write keeps one deadline for the whole call across its partial writes. Close
 * releases only the device descriptor; the wake descriptor lives until the destructor, so
 * Interrupt stays usable after Close.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_wait.h"
#include "platform/serial_port.h"

namespace kelp::platform {

// The device descriptor (-1 once closed) and the wake-up descriptor that Interrupt signals.
struct SerialPort::Device {
  int fd;
  int wakeFd;
};

namespace {

using detail::ErrnoError;

// Maps the supported rates to termios speed constants; any other rate, such as 12345, is an error
// rather than being rounded to a near one.
Result<speed_t> speedFor(int baud) {
  switch (baud) {
    case 9600:
      return speed_t{B9600};
    case 19200:
      return speed_t{B19200};
    case 38400:
      return speed_t{B38400};
    case 57600:
      return speed_t{B57600};
    case 115200:
      return speed_t{B115200};
    case 230400:
      return speed_t{B230400};
    case 460800:
      return speed_t{B460800};
    case 921600:
      return speed_t{B921600};
    default:
      return Error(fmt::format("Unsupported baud rate {}", baud));
  }
}

Result<void> configure(int fd, const std::string& name, int baud) {
  auto speed = speedFor(baud);
  if (!speed) return speed.error();
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return ErrnoError("tcgetattr", name, errno);
  ::cfmakeraw(&tio);
  // Clears character size, parity, two stop bits and hardware flow control before setting 8 bits;
  // CLOCAL ignores the modem status lines and CREAD enables the receiver.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // One byte suffices and no inter-byte timer runs.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, *speed);
  ::cfsetospeed(&tio, *speed);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return ErrnoError("tcsetattr", name, errno);
  // Bytes queued before this open belong to nobody who is listening now.
  (void)::tcflush(fd, TCIOFLUSH);
  // Pseudo-terminals and some adapters have no modem lines; they refuse this, harmlessly.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)::ioctl(fd, TIOCMBIS, &lines);
  return Ok();
}

}  // namespace

Result<std::unique_ptr<SerialPort>> SerialPort::Open(const std::string& name, int baud,
                                                     std::chrono::milliseconds writeBound) {
  // O_NOCTTY keeps the port from becoming the controlling terminal; O_NONBLOCK makes the open and
  // later I/O return at once, so all waiting happens in WaitFd.
  const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ErrnoError("open", name, errno);
  if (auto r = configure(fd, name, baud); !r) {
    ::close(fd);
    return r.error();
  }
  auto wake = detail::MakeWakeFd();
  if (!wake) {
    ::close(fd);
    return wake.error();
  }
  return std::unique_ptr<SerialPort>(
      new SerialPort(name, std::unique_ptr<Device>(new Device{fd, *wake}), writeBound));
}

SerialPort::SerialPort(std::string name, std::unique_ptr<Device> device,
                       std::chrono::milliseconds writeBound)
    : name_(std::move(name)), writeBound_(writeBound), device_(std::move(device)) {}

// Close first, then the wake descriptor, which Close itself leaves open.
SerialPort::~SerialPort() {
  (void)Close();
  ::close(device_->wakeFd);
}

Result<std::size_t> SerialPort::Read(std::span<std::uint8_t> buf) {
  for (;;) {
    auto ready = detail::WaitFd(device_->fd, device_->wakeFd, false);
    if (!ready) return ready.error();
    if (*ready == detail::FdReady::kWoken) return Error("port closed");
    const ssize_t n = ::read(device_->fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EINTR) continue;
    return ErrnoError("read", name_, errno);
  }
}

Result<void> SerialPort::Write(ByteView data) {
  // One deadline for the whole call: partial writes do not restart the bound.
  const auto deadline = std::chrono::steady_clock::now() + writeBound_;
  std::size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(device_->fd, data.data() + off, data.size() - off);
    if (n > 0) {
      off += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return ErrnoError("write", name_, errno);
    // Rounded up, so 0.3 ms left still waits 1 ms instead of being treated as timed out.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return writeTimedOut(off, data.size());
    auto ready = detail::WaitFd(device_->fd, device_->wakeFd, true, static_cast<int>(left.count()));
    if (!ready) return ready.error();
    if (*ready == detail::FdReady::kWoken) return Error("port closed");
    if (*ready == detail::FdReady::kTimedOut) return writeTimedOut(off, data.size());
  }
  return Ok();
}

void SerialPort::Interrupt() { detail::SignalWakeFd(device_->wakeFd); }

Result<void> SerialPort::Close() {
  // Because fd is marked -1 before close, a second Close returns Ok, even when the first close
  // failed.
  if (device_->fd < 0) return Ok();
  const int fd = device_->fd;
  device_->fd = -1;
  if (::close(fd) != 0) return ErrnoError("close", name_, errno);
  return Ok();
}

}  // namespace kelp::platform
