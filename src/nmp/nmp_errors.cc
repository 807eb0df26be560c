/*
 * Builds protocol errors of the Newt kind that carry the calling thread's backtrace, and builds
 * child errors that point at the innermost cause of a chain of such errors.
 */
#include "nmp/nmp_errors.h"

#include <memory>

#if __has_include(<execinfo.h>)
#include <execinfo.h>

#include <cstdlib>
#endif

namespace kelp::nmp {
namespace {

constexpr std::size_t kMaxStackTrace = 65536;

std::string stackTrace() {
  std::string out;
#if __has_include(<execinfo.h>)
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, n);
  if (names == nullptr) return out;
  // Stops appending once the text reaches the limit; the last frame added may overshoot it, which
  // the resize below trims off.
  for (int i = 0; i < n && out.size() < kMaxStackTrace; ++i) {
    out += names[i];
    out += '\n';
  }
  // backtrace_symbols returns one malloc'd block, freed here as a whole.
  std::free(names);
#endif
  if (out.size() > kMaxStackTrace) out.resize(kMaxStackTrace);
  return out;
}

}  // namespace

Error NewNewtError(std::string text) {
  Error e(std::move(text), Error::Kind::kNewt);
  e.stackTrace = stackTrace();
  return e;
}

// The walk stops at the first error that is not of the Newt kind, or at a Newt error without a
// parent. The child's parent is a copy of that error.
Error ChildNewtError(const Error& err) {
  const Error* cur = &err;
  while (cur->Is(Error::Kind::kNewt) && cur->parent) cur = cur->parent.get();
  Error child = NewNewtError(cur->Message());
  child.parent = std::make_shared<const Error>(*cur);
  return child;
}

}  // namespace kelp::nmp
