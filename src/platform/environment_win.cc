#include <stdlib.h>

#include "platform/environment.h"

namespace kelp::platform {

// _putenv_s updates the C runtime's copy, which getenv reads, and the process's own.
void SetEnv(const std::string& name, const std::string& value) {
  ::_putenv_s(name.c_str(), value.c_str());
}

}  // namespace kelp::platform
