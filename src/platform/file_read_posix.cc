/*
 * Reads a whole file into a string, refusing anything that is not a regular file or is larger than
 * maxBytes. ReadPrivateFile also refuses a file whose mode grants group or other users any access.
 * Both public functions share ReadFileChecked, which keeps the descriptor in Fd so that every
 * return closes it.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_read.h"

namespace kelp::platform {
namespace {

// Owns one descriptor; the negative value a failed open returns is never closed.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<std::string> ReadFileChecked(const std::string& path, std::size_t maxBytes, bool ownerOnly) {
  // Non-blocking, so that opening a FIFO does not wait for a writer; the type check
  // below then refuses it before any read.
  Fd f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (f.fd < 0) return Error(fmt::format("open {}: {}", path, std::strerror(errno)));
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Error(path + ": not a regular file");
  if (ownerOnly && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    return Error(fmt::format("{0}: other users may read or write it (chmod 600 {0})", path));
  const auto tooLarge = [&] {
    return Error(fmt::format("{}: larger than {} bytes", path, maxBytes));
  };
  // Refuses early by the size fstat reports, which also bounds the reserve below.
  if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) return tooLarge();
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    // A read interrupted by a signal is retried rather than reported.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(path + ": read error");
    // A zero-byte read is end of file, so the data so far is the whole content.
    if (n == 0) return data;
    // The file may grow while it is read.
    if (data.size() + static_cast<std::size_t>(n) > maxBytes) return tooLarge();
    data.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes) {
  return ReadFileChecked(path, maxBytes, false);
}

Result<std::string> ReadPrivateFile(const std::string& path, std::size_t maxBytes) {
  return ReadFileChecked(path, maxBytes, true);
}

}  // namespace kelp::platform
