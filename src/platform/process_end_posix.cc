#include <cstdlib>

#include "platform/process_end.h"

namespace kelp::platform {

void EndNow(int status) { std::_Exit(status); }

}  // namespace kelp::platform
