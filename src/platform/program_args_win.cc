/*
 * Rebuilds the arguments from the UTF-16 command line, narrowing each one to UTF-8; their count
 * comes from that line, not from argc.
 */
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "platform/program_args.h"
#include "platform/win_error.h"

namespace kelp::platform {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // If the command line cannot be split, the ANSI argv is returned as given.
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(detail::Narrow(wide[i]));
  ::LocalFree(wide);
  return out;
}

}  // namespace kelp::platform
