#include <cstdlib>

#include "platform/environment.h"

namespace kelp::platform {

// Uses setenv, overwriting any value already set.
void SetEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace kelp::platform
