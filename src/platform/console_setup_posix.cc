#include <unistd.h>

#include "platform/console_setup.h"

namespace kelp::platform {

// Terminals take the bytes as they are; nothing to set.
void PrepareConsole() {}

void RestoreConsole() {}

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) != 0; }

}  // namespace kelp::platform
