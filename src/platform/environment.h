#pragma once

// The process environment, as UTF-8 text.

#include <optional>
#include <string>

namespace kelp::platform {

// The variable's value; nothing when it is unset.
std::optional<std::string> GetEnv(const std::string& name);

// Sets the variable for this process and the programs it starts. Not thread-safe against
// readers: call at start-up, before other threads run.
void SetEnv(const std::string& name, const std::string& value);

}  // namespace kelp::platform
