#include "platform/console_setup.h"

namespace kelp::platform {

// Terminals take the bytes as they are; nothing to set.
void PrepareConsole() {}

}  // namespace kelp::platform
