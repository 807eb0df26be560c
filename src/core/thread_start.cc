/*
 * Counts the thread creations still to fail. Each NewThread or StartThread call takes one from the
 * count and throws the error a failed creation would.
 */
#include "core/thread_start.h"

#include <atomic>
#include <cerrno>

namespace kelp {
namespace {

std::atomic<int> injectedFaults{0};

}  // namespace

void FailNextThreadStarts(int n) { injectedFaults.store(n); }

namespace detail {

void ThrowInjectedThreadFault() {
  int left = injectedFaults.load();
  while (left > 0) {
    // On a lost exchange, left is reloaded, so concurrent callers together take at most n faults.
    if (injectedFaults.compare_exchange_weak(left, left - 1)) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "thread creation failed");
    }
  }
}

}  // namespace detail
}  // namespace kelp
