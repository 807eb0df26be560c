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

}  // namespace kelp::nmp
