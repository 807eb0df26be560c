/*
 * Copies each argv entry unchanged, argv[0] included, into the result.
 */
#include "platform/program_args.h"

namespace kelp::platform {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace kelp::platform
