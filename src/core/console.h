#pragma once

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>

namespace kelp::console {

// Writes text to standard output in one piece, so lines from concurrent tasks never
// interleave. Texts are written verbatim (no line end is added by Write), in the order
// the calls were made. The caller only queues the text: one writer thread hands what has
// queued up to standard output in batches, off the callers' paths. Thread-safe.
void Write(std::string_view text);

// Write(text + "\n").
void Line(std::string_view text);

// fmt-formatted Write. Short lines are formatted on the stack, without allocating.
template <typename... Args>
void Printf(fmt::format_string<Args...> f, Args&&... args) {
  fmt::memory_buffer text;
  fmt::format_to(std::back_inserter(text), f, std::forward<Args>(args)...);
  Write(std::string_view(text.data(), text.size()));
}

// Returns once everything written before the call is on standard output (before the
// process ends at once, say). A normal exit from main and std::terminate flush as well.
void Flush();

// The plain process logger: the local time as YYYY/MM/DD hh:mm:ss, a blank, the text and
// a line end, on standard error (after what was written to standard output before).
void ProcessLog(std::string_view text);

// Sends what would go to standard output and error (Write, ProcessLog) to `sink`
// instead, for a process without a console (a service). Call at start-up, before
// anything is written; the sink is kept to the end of the process.
void RedirectOutput(std::function<void(std::string_view)> sink);

// Redirects all console output into itself until destroyed (tests capture what a module
// prints). Only one capture may be active.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::string Text() const;  // everything written so far
  // Waits until the text contains `needle`, for output printed on another thread; false
  // when `timeout` passes first.
  bool WaitFor(std::string_view needle,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  struct State;
  State* state_;
};

}  // namespace kelp::console
