#pragma once

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace kelp::console {

// Writes text to standard output in one piece under a process-wide lock, so lines
// from concurrent tasks never interleave. Texts are written verbatim (no line end is
// added by Write). Thread-safe.
void Write(std::string_view text);

// Write(text + "\n").
void Line(std::string_view text);

// fmt-formatted Write.
template <typename... Args>
void Printf(fmt::format_string<Args...> f, Args&&... args) {
  Write(fmt::format(f, std::forward<Args>(args)...));
}

// The plain process logger: the local time as YYYY/MM/DD hh:mm:ss, a blank, the text and
// a line end, on standard error.
void ProcessLog(std::string_view text);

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
