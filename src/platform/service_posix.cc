/*
 * Outside Windows there is no data folder or settings file and never a service; RunProgram runs
 * the body once with false, then ends with status 0.
 */
#include "platform/process_end.h"
#include "platform/service.h"

namespace kelp::platform {

std::optional<std::string> DataFolder() { return std::nullopt; }

std::optional<std::string> SettingsFile() { return std::nullopt; }

void RunProgram(int, char**, const std::function<void(bool)>& body) {
  body(false);
  EndProcess(0);
}

bool RunningAsService() { return false; }

}  // namespace kelp::platform
