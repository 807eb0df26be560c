#pragma once

// Waiting on a descriptor together with a wake-up descriptor (POSIX only; internal to
// the platform layer).

#include <string>

#include "core/result.h"

namespace kelp::platform::detail {

enum class FdReady { kReady, kWoken, kTimedOut };

// Waits until `fd` is readable (or writable when `forWrite`), reports hang-up or an
// error condition as ready so the following read or write tells what happened, or
// returns kWoken once `wakeFd` is readable, or kTimedOut after `timeoutMs` (negative:
// no limit). Retries on EINTR.
Result<FdReady> WaitFd(int fd, int wakeFd, bool forWrite, int timeoutMs = -1);

// A wake-up descriptor that stays readable once signalled, and its signal.
Result<int> MakeWakeFd();
void SignalWakeFd(int wakeFd);

// "op name: strerror(errno)".
Error ErrnoError(const std::string& op, const std::string& name, int err);

}  // namespace kelp::platform::detail
