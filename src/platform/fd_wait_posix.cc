/*
 * Waits with poll on the target and on an eventfd whose signal is never cleared, so once it is
 * signalled every WaitFd on it reports kWoken.
 */
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/fd_wait.h"

namespace kelp::platform::detail {

Result<FdReady> WaitFd(int fd, int wakeFd, bool forWrite, int timeoutMs) {
  pollfd fds[2] = {{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0}, {wakeFd, POLLIN, 0}};
  for (;;) {
    const int n = ::poll(fds, 2, timeoutMs);  // an EINTR retry waits the whole time again
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoError("poll", "", errno);
    }
    if (n == 0) return FdReady::kTimedOut;
    // The wake-up is checked first, so it wins when both are ready; poll reports hang-up and
    // errors in revents even when they were not asked for, so they count as ready.
    if (fds[1].revents != 0) return FdReady::kWoken;
    if (fds[0].revents != 0) return FdReady::kReady;
  }
}

Result<int> MakeWakeFd() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return ErrnoError("eventfd", "", errno);
  return fd;
}

void SignalWakeFd(int wakeFd) {
  // Never read back: the event stays readable, so every later wait ends at once.
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
}

Error ErrnoError(const std::string& op, const std::string& name, int err) {
  // An empty name leaves only "op: reason".
  if (name.empty()) return Error(fmt::format("{}: {}", op, std::strerror(err)));
  return Error(fmt::format("{} {}: {}", op, name, std::strerror(err)));
}

}  // namespace kelp::platform::detail
