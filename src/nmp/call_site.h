#pragma once

namespace kelp::nmp {

// The source file and line of a call, taken as a defaulted argument (`CallSite where = {}`
// names the caller). std::source_location is not available to every compiler this tree
// is built with (clang 14 with libstdc++ 12 lacks it).
struct CallSite {
  constexpr CallSite(const char* f = __builtin_FILE(), int l = __builtin_LINE())
      : file(f), line(l) {}
  const char* file;
  int line;
};

// Names the code that started the management exchanges run on this thread while it
// lives (a command's Run, say); the listener log line reports that place rather than the
// session's own call into the transceiver. Nested origins keep the outermost.
class ExchangeOrigin {
 public:
  explicit ExchangeOrigin(CallSite where) : outer(current) {
    if (!current) current = &site;
    site = where;
  }
  ~ExchangeOrigin() {
    if (current == &site) current = outer;
  }
  ExchangeOrigin(const ExchangeOrigin&) = delete;
  ExchangeOrigin& operator=(const ExchangeOrigin&) = delete;

  // The outermost origin of this thread, or `fallback` outside of any.
  static CallSite Or(CallSite fallback) { return current ? *current : fallback; }

 private:
  static inline thread_local const CallSite* current = nullptr;
  const CallSite* const outer;
  CallSite site;
};

}  // namespace kelp::nmp
