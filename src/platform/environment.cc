#include "platform/environment.h"

#include <cstdlib>

namespace kelp::platform {

// Copies the value out of getenv's storage, telling unset apart from empty.
std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace kelp::platform
