#include "api/amp_service.h"

namespace kelp::api {

Result<std::string> AmpService::SayHello(const std::string& name) { return name + "test"; }

}  // namespace kelp::api
