#pragma once

// The command line as UTF-8 text.

#include <string>
#include <vector>

namespace kelp::platform {

// The program's arguments (argv[0] included) in UTF-8. On Windows `argv` carries the
// ANSI code page (GBK on a Chinese system), which cannot hold every name a user types:
// the arguments are taken from the UTF-16 command line instead. Elsewhere they are
// `argv` as given.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace kelp::platform
