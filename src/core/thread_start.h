#pragma once

// Thread creation that can fail without taking the caller down. Creating a thread fails
// when the system is out of threads or of memory for a stack; std::jthread then throws
// std::system_error. Owners that set state for a new thread create it first (NewThread
// inside a try, or StartThread) and set or undo their state by the outcome.

#include <system_error>
#include <thread>
#include <utility>

#include "core/result.h"

namespace kelp {

// For tests: the next `n` thread creations through NewThread or StartThread fail the way
// an exhausted system makes them fail. Thread-safe.
void FailNextThreadStarts(int n);

namespace detail {
// Throws the std::system_error of a failed creation when one was asked for.
void ThrowInjectedThreadFault();
}  // namespace detail

// A new thread running `fn`; throws std::system_error when it cannot be created.
template <typename Fn>
std::jthread NewThread(Fn&& fn) {
  detail::ThrowInjectedThreadFault();
  return std::jthread(std::forward<Fn>(fn));
}

// Starts `fn` on `t`; a thread the system cannot create is an error value and leaves
// `t` as it was.
template <typename Fn>
Result<void> StartThread(std::jthread& t, Fn&& fn) {
  try {
    t = NewThread(std::forward<Fn>(fn));
  } catch (const std::system_error& e) {
    return Error(e.what());
  }
  return Ok();
}

}  // namespace kelp
